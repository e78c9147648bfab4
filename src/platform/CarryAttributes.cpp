#include "platform/CarryAttributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// The names of the extended attributes of a file, given by path or else by descriptor.
int attributeNames(const std::string* path, int fd, std::vector<std::string>& names) {
  std::string list;
  for (;;) {
    ssize_t size = path ? ::listxattr(path->c_str(), nullptr, 0) : ::flistxattr(fd, nullptr, 0);
    if (size >= 0) {
      list.resize(static_cast<std::size_t>(size));
      size = path ? ::listxattr(path->c_str(), list.data(), list.size())
                  : ::flistxattr(fd, list.data(), list.size());
    }
    if (size >= 0) {
      list.resize(static_cast<std::size_t>(size));
      break;
    }
    if (errno == ENOTSUP) return 0;
    if (errno != ERANGE) return errno;  // ERANGE: the list grew meanwhile.
  }
  for (std::size_t at = 0; at < list.size(); at = list.find('\0', at) + 1) {
    names.emplace_back(list.c_str() + at);
  }
  return 0;
}

// Gives a file exactly the extended attributes of another: a new file may have inherited
// some from its folder, such as a default access list; 0 or the error.
int copyAttributes(const std::string& from, int to) {
  std::vector<std::string> names;
  std::vector<std::string> inherited;
  if (const int error = attributeNames(&from, -1, names)) return error;
  if (const int error = attributeNames(nullptr, to, inherited)) return error;
  for (const auto& name : inherited) {
    const bool kept = std::find(names.begin(), names.end(), name) != names.end();
    if (!kept && ::fremovexattr(to, name.c_str()) != 0) return errno;
  }
  std::string value;
  for (const auto& name : names) {
    ssize_t n = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
    if (n >= 0) {
      value.resize(static_cast<std::size_t>(n));
      n = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
    }
    if (n < 0) return errno;
    if (::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(n), 0) != 0) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

int CarryAttributes(int fd, const std::string& from, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) return errno;
  if (const int error = copyAttributes(from, fd)) return error;
  return ::fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
}
