#include "platform/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

constexpr std::size_t kWriteBuffer = std::size_t{256} << 10;
constexpr std::size_t kWritebackStep = std::size_t{4} << 20;
constexpr int kMaxLinks = 40;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kReadBits = S_IRUSR | S_IRGRP | S_IROTH;

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Follows symbolic links to the file they name, also when that file does not exist yet.
std::string resolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) RaiseInOutError(errno, path);
    target.resize(static_cast<std::size_t>(n));
    current = target.starts_with('/') ? target : folderOf(current) + "/" + target;
  }
  RaiseInOutError(ELOOP, path);
}

struct ReadFailure {
  bool armed = false;
  std::size_t afterBytes = 0;
  int errorCode = 0;
};
ReadFailure injectedReadFailure;

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

std::string InOutErrorMessage(int errorCode, const std::string& path) {
  switch (errorCode) {
    case ENOENT:
      return isFolder(folderOf(path)) ? "File not found" : "Invalid filename";
    case ENOTDIR:
    case ENAMETOOLONG:
      return "Invalid filename";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return "File access denied";
    default:
      return "I/O error " + std::to_string(errorCode);
  }
}

void RaiseInOutError(int errorCode, const std::string& path) {
  throw EInOutError(errorCode, InOutErrorMessage(errorCode, path));
}

// ---- InputFile ----------------------------------------------------------------------

InputFile::InputFile(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) RaiseInOutError(errno, path);
  struct stat st {};
  int error = ::fstat(fd_, &st) != 0 ? errno : 0;
  if (!error && S_ISDIR(st.st_mode)) error = EISDIR;
  // Root reads anything; the bits still say whether the owner meant the file to be read.
  if (!error && !(st.st_mode & kReadBits)) error = EACCES;
  if (error) {
    ::close(fd_);
    fd_ = -1;
    RaiseInOutError(error, path);
  }
  if (S_ISREG(st.st_mode)) size_ = static_cast<std::size_t>(st.st_size);
  if (injectedReadFailure.armed) {
    failAfter_ = injectedReadFailure.afterBytes;
    failError_ = injectedReadFailure.errorCode;
    injectedReadFailure = {};
  }
}

void InjectReadFailure(std::size_t afterBytes, int errorCode) {
  injectedReadFailure = {true, afterBytes, errorCode};
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  if (read_ >= failAfter_) RaiseInOutError(failError_, path_);
  size = std::min(size, failAfter_ - read_);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) {
      read_ += static_cast<std::size_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) RaiseInOutError(errno, path_);
  }
}

// ---- OutputFile ---------------------------------------------------------------------

OutputFile::OutputFile(const std::string& path) : path_(path) {
  target_ = resolveLinks(path);
  const std::string folder = folderOf(target_);
  struct stat st {};
  mode_t mode = 0666 & ~currentUmask();
  if (::stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) RaiseInOutError(EISDIR, path);
    // Root may write anything; a file without write bits is read-only all the same.
    if (!(st.st_mode & kWriteBits)) RaiseInOutError(EACCES, path);
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    RaiseInOutError(errno, path);
  }
  struct stat folderStat {};
  if (::stat(folder.c_str(), &folderStat) != 0) RaiseInOutError(errno, target_);
  if (!S_ISDIR(folderStat.st_mode)) RaiseInOutError(ENOTDIR, path);
  if (!(folderStat.st_mode & kWriteBits)) RaiseInOutError(EACCES, path);

  const auto slash = target_.find_last_of('/');
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  temp_ = folder + "/." + name + ".saving-XXXXXX";
  fd_ = ::mkstemp(temp_.data());
  if (fd_ < 0) {
    const int error = errno;
    temp_.clear();
    RaiseInOutError(error, path);
  }
  if (::fchmod(fd_, mode) != 0) Fail(errno);
  buffer_.reserve(kWriteBuffer);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::Write(const char* data, std::size_t size) {
  if (buffer_.size() + size > kWriteBuffer) Flush();
  if (size >= kWriteBuffer) {
    WriteAll(data, size);
  } else {
    buffer_.insert(buffer_.end(), data, data + size);
  }
}

void OutputFile::Flush() {
  WriteAll(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void OutputFile::WriteAll(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // Start writing back as we go, so the flush at the end finds little left to wait for.
  written_ += size;
  if (written_ - synced_ >= kWritebackStep) {
    ::sync_file_range(fd_, static_cast<off_t>(synced_), static_cast<off_t>(written_ - synced_),
                      SYNC_FILE_RANGE_WRITE);
    synced_ = written_;
  }
}

void OutputFile::Commit(bool durable) {
  Flush();
  if (durable && ::fsync(fd_) != 0) Fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail(errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
  temp_.clear();
}

void OutputFile::Fail(int errorCode) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  RaiseInOutError(errorCode, path_);
}
