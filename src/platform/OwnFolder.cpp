/*
 * Opens a folder once, keeps its descriptor only when the effective user owns it and neither group
 * nor others may write it, and reaches every file through openat, linkat and unlinkat on that
 * descriptor. The constructor sets fd_, error_ and foreign_; on any failure fd_ stays -1 and
 * IsOpen() is false. OpenFile admits only regular, single-named files of this user. MakeFile
 * creates exclusively and sets its bits after creation. MakeUnnamedFile followed by Link gives a
 * finished file its name in one step.
 */
#include "platform/OwnFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileIO.h"
#include "platform/UserFolders.h"

bool IsOwn(const struct stat& st) {
  // Both write bits must be clear: a folder of mode 0755 owned by the effective user passes, one
  // of 0775 does not.
  return st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

mode_t CopyMode(const struct stat& original, const struct stat& copy) {
  mode_t mode = S_IRUSR | S_IWUSR;
  if (original.st_mode & S_IROTH) mode |= S_IROTH;
  // Group read is copied only when the new file got the original's group; otherwise it would let a
  // different group read. For example, 0640 with the same group gives 0640, and with another group
  // gives 0600.
  if ((original.st_mode & S_IRGRP) && original.st_gid == copy.st_gid) mode |= S_IRGRP;
  return mode;
}

std::string NotOwnMessage(const std::string& path) {
  return PrintableName(path) +
         " is not this user's own (it belongs to another user, or others may write to it)";
}

OwnFolder::OwnFolder(const std::string& path, bool make) : path_(path) {
  if (make) error_ = MakeFolders(path);
  // Any error other than EPERM from making the folders stops here. With EPERM the open below still
  // runs and decides, and a successful fstat resets error_ to 0.
  if (error_ && error_ != EPERM) return;
  // A link to the folder is followed: what matters is whose the folder it leads to is.
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  struct stat st {};
  error_ = ::fstat(fd_, &st) != 0 ? errno : 0;
  // foreign_ marks a refusal by ownership, as opposed to an EPERM the system reported, so
  // Message() picks the ownership sentence.
  if (!error_ && !IsOwn(st)) {
    error_ = EPERM;
    foreign_ = true;
  }
  if (error_) {
    ::close(fd_);
    fd_ = -1;
  }
}

OwnFolder::~OwnFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string OwnFolder::Message() const {
  if (foreign_) return NotOwnMessage(path_);
  return "The folder " + PrintableName(path_) +
         " cannot be used: " + InOutErrorMessage(error_, path_ + "/x");
}

int OwnFolder::OpenFile(const std::string& name, int flags) const {
  // O_NONBLOCK: a pipe or device under the name must not hold the program up.
  const int fd = ::openat(fd_, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  int error = ::fstat(fd, &st) != 0 ? errno : 0;
  // A second name could make a file from elsewhere reachable here, so a file with st_nlink other
  // than 1 is refused like a file of another user.
  if (!error && (!S_ISREG(st.st_mode) || !IsOwn(st) || st.st_nlink != 1)) error = EPERM;
  const int flagsNow = error ? 0 : ::fcntl(fd, F_GETFL);
  // O_NONBLOCK was needed only for the open; clearing it makes later reads and writes on the file
  // block as usual.
  if (!error && (flagsNow < 0 || ::fcntl(fd, F_SETFL, flagsNow & ~O_NONBLOCK) != 0)) error = errno;
  if (error) {
    ::close(fd);
    // close may change errno, so the saved error is put back for the caller.
    errno = error;
    return -1;
  }
  return fd;
}

int OwnFolder::MakeFile(const std::string& name, const struct stat* original) const {
  const int fd = ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
  if (fd < 0) return -1;
  // Set whole: the mask may have taken bits the original has, and a file's group is known
  // only once it is made.
  struct stat made {};
  // O_EXCL guarantees this call made the name, so on failure removing it deletes only the new file
  // and leaves no partial file behind.
  if (::fstat(fd, &made) != 0 ||
      ::fchmod(fd, original ? CopyMode(*original, made) : S_IRUSR | S_IWUSR) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlinkat(fd_, name.c_str(), 0);
    errno = error;
    return -1;
  }
  return fd;
}

int OwnFolder::MakeUnnamedFile() const {
  return ::openat(fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

int OwnFolder::Link(int fd, const std::string& name) const {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // The /proc path of the open descriptor, with AT_SYMLINK_FOLLOW, links the unnamed file itself
  // under `name`.
  if (::linkat(AT_FDCWD, self.c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  // Only ENOENT while /proc/self/fd is missing moves on to the fallback; every other failure is
  // returned as it is.
  if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return errno;
  // Without /proc only a privileged process can name the file.
  return ::linkat(fd, "", fd_, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

void OwnFolder::Remove(const std::string& name) const {
  ::unlinkat(fd_, name.c_str(), 0);
}

std::vector<std::string> OwnFolder::Entries(std::string_view prefix) const {
  std::vector<std::string> names;
  // Reopening "." gives a descriptor of its own for closedir to close, leaving fd_ open, and each
  // call lists from the start.
  const int fd = fd_ >= 0 ? ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (std::string_view(entry->d_name).starts_with(prefix)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}
