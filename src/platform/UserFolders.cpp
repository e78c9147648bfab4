/*
 * Finds the user's settings and state folders from the XDG variables or from the home folder. It
 * also makes a chain of folders open to the owner only, checks that the last one belongs to this
 * user, and lists a folder's entries by name prefix. The functions share no state and read the
 * environment or the file system anew on each call.
 */
#include "platform/UserFolders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/OwnFolder.h"

namespace {

// An absolute value of the variable, else the home folder and `fallback` below it.
std::optional<std::string> xdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return std::string(value);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::nullopt;
  std::string folder = home;
  // A home of "/" already ends in a slash, so the fallback becomes "/.config" and not "//.config".
  if (folder.back() != '/') folder += '/';
  return folder + fallback;
}

}  // namespace

std::optional<std::string> ConfigFolder() {
  return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::string> StateFolder() {
  auto folder = xdgFolder("XDG_STATE_HOME", ".local/state");
  if (folder) *folder += "/csvrotate";
  return folder;
}

int MakeFolders(const std::string& path) {
  // The search starts at the second character so the leading slash gives no empty first part: for
  // "/a/b" it makes "/a", then finds no slash and makes the whole "/a/b".
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // One made by another user, or open to others, is not where this user's files go.
  return IsOwn(st) ? 0 : EPERM;
}

std::vector<std::string> FolderEntries(const std::string& folder, std::string_view prefix) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::string_view(entry->d_name).starts_with(prefix)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}
