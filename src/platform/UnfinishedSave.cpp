#include "platform/UnfinishedSave.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "platform/FileIO.h"
#include "platform/UserFolders.h"

namespace {

constexpr const char* kPrefix = ".csvrotate-unfinished-save-";
constexpr const char* kMagic = "csvrotate unfinished save";
constexpr std::size_t kCopyBuffer = std::size_t{1} << 20;

// An absolute form of a path, so the note is understood from any folder.
std::string absolute(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer)) return buffer;
  if (path.starts_with('/') || !::getcwd(buffer, sizeof buffer)) return path;
  return std::string(buffer) + "/" + path;
}

bool writeAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string readAll(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// The fields of a note: the magic line, the target, the backup, the target's device and
// inode, each ended by a NUL, since a name may hold any other byte.
struct Note {
  std::string target;
  std::string backup;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

std::optional<Note> parse(const std::string& bytes) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto end = bytes.find('\0', at);
    if (end == std::string::npos) return std::nullopt;
    fields.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() != 5 || fields[0] != kMagic) return std::nullopt;
  Note note{fields[1], fields[2], 0, 0};
  note.device = std::strtoull(fields[3].c_str(), nullptr, 10);
  note.inode = std::strtoull(fields[4].c_str(), nullptr, 10);
  return note;
}

// Copies the backup over the target, which stays the same file; true when all went well.
bool putBack(const Note& note) {
  const int from = ::open(note.backup.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return false;
  const int to = ::open(note.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  bool done = false;
  struct stat st {};
  if (to >= 0 && ::fstat(to, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_dev) == note.device &&
      static_cast<std::uint64_t>(st.st_ino) == note.inode) {
    std::string buffer(kCopyBuffer, '\0');
    off_t at = 0;
    for (done = true; done;) {
      const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        done = n == 0;
        break;
      }
      for (ssize_t put = 0; done && put < n;) {
        const ssize_t w =
            ::pwrite(to, buffer.data() + put, static_cast<std::size_t>(n - put), at + put);
        if (w < 0 && errno == EINTR) continue;
        done = w > 0;
        if (done) put += w;
      }
      at += n;
    }
    done = done && ::ftruncate(to, at) == 0 && ::fsync(to) == 0;
  }
  if (to >= 0) ::close(to);
  ::close(from);
  return done;
}

}  // namespace

void UnfinishedSaveNote::Write(const std::string& target, const std::string& backup) noexcept {
  Remove();
  try {
    const auto folder = ConfigFolder();
    if (!folder || MakeFolders(*folder) != 0) return;
    const auto identity = IdentityOf(target);
    if (!identity) return;
    // Written under a name of its own, and given the name a later start looks for once whole.
    std::string path = *folder + "/.csvrotate-note-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return;
    path_ = path;
    fd_ = fd;
    const std::string final = *folder + "/" + kPrefix + path.substr(path.size() - 6);
    const std::string note = std::string(kMagic) + '\0' + absolute(target) + '\0' +
                             absolute(backup) + '\0' + std::to_string(identity->Device) + '\0' +
                             std::to_string(identity->Inode) + '\0';
    // Locked while this process lives: a later start leaves a save under way alone.
    const int dir = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool kept = ::flock(fd, LOCK_EX) == 0 && writeAll(fd, note) && ::fsync(fd) == 0 &&
                ::rename(path_.c_str(), final.c_str()) == 0;
    if (kept) path_ = final;
    kept = kept && dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
    if (!kept) Remove();
  } catch (...) {
    Remove();  // No memory for the note: the save goes on without one.
  }
}

void UnfinishedSaveNote::Remove() noexcept {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::vector<std::string> FinishInterruptedSaves() {
  std::vector<std::string> told;
  const auto folder = ConfigFolder();
  if (!folder) return told;
  for (const std::string& name : FolderEntries(*folder, kPrefix)) {
    const std::string path = *folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A note still locked belongs to a save that is running.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    const auto note = parse(readAll(fd));
    if (note) {
      if (putBack(*note)) {
        ::unlink(note->backup.c_str());
        told.push_back("A save of " + PrintableName(note->target) +
                       " was interrupted; its old contents were put back.");
      } else if (::access(note->backup.c_str(), F_OK) == 0) {
        told.push_back("A save of " + PrintableName(note->target) +
                       " was interrupted; its old contents are in " + PrintableName(note->backup) +
                       ".");
      }
    }
    ::unlink(path.c_str());
    ::close(fd);
  }
  return told;
}
