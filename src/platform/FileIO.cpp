#include "platform/FileIO.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

constexpr mode_t kReadBits = S_IRUSR | S_IRGRP | S_IROTH;

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct ReadFailure {
  bool armed = false;
  std::size_t afterBytes = 0;
  int errorCode = 0;
};
ReadFailure injectedReadFailure;
std::size_t injectedReadChunk = 0;

}  // namespace

std::string InOutErrorMessage(int errorCode, const std::string& path) {
  switch (errorCode) {
    case ENOENT:
      return isFolder(FolderOf(path)) ? "File not found" : "Invalid filename";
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

namespace {

FileIdentity identityFrom(const struct stat& st) {
  return {
      static_cast<std::uint64_t>(st.st_dev),         static_cast<std::uint64_t>(st.st_ino),
      static_cast<std::int64_t>(st.st_size),         static_cast<std::int64_t>(st.st_mtim.tv_sec),
      static_cast<std::int64_t>(st.st_mtim.tv_nsec), S_ISREG(st.st_mode)};
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identityFrom(st);
}

std::optional<FileIdentity> IdentityOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return identityFrom(st);
}

// A name in a message: control bytes escaped, so a name can neither start a line that
// looks like a message of its own nor send the terminal escapes.
std::string PrintableName(const std::string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\\') {
      text += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    } else {
      text += c;
    }
  }
  return text;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// ---- InputFile ----------------------------------------------------------------------

InputFile::InputFile(const std::string& path) : path_(path) {
  // Without O_NONBLOCK, opening a pipe would wait for a writer.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) RaiseInOutError(errno, path);
  struct stat st {};
  int error = ::fstat(fd_, &st) != 0 ? errno : 0;
  // Reads wait for data again; a pipe without writer reads as its end.
  const int flags = error ? 0 : ::fcntl(fd_, F_GETFL);
  if (!error && (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)) error = errno;
  if (!error && S_ISDIR(st.st_mode)) error = EISDIR;
  // Root reads anything; the bits still say whether the owner meant the file to be read.
  if (!error && !(st.st_mode & kReadBits)) error = EACCES;
  if (error) {
    ::close(fd_);
    fd_ = -1;
    RaiseInOutError(error, path);
  }
  regular_ = S_ISREG(st.st_mode);
  fifo_ = S_ISFIFO(st.st_mode);
  if (regular_) size_ = static_cast<std::size_t>(st.st_size);
  chunk_ = injectedReadChunk;
  if (injectedReadFailure.armed) {
    failAfter_ = injectedReadFailure.afterBytes;
    failError_ = injectedReadFailure.errorCode;
    injectedReadFailure = {};
  }
}

void InjectReadFailure(std::size_t afterBytes, int errorCode) {
  injectedReadFailure = {true, afterBytes, errorCode};
}

void InjectReadChunk(std::size_t bytes) {
  injectedReadChunk = bytes;
}

void InputFile::SetWaitHandler(std::function<void()> handler) {
  waiting_ = std::move(handler);
  if (regular_ || !waiting_) return;
  // Reads of a pipe or device come back at once, and the waiting happens in WaitForData.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

void InputFile::WaitForData() {
  constexpr int kWaitMs = 100;
  pollfd wanted{fd_, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&wanted, 1, kWaitMs);
    if (ready > 0) return;  // Data, or the writer went away: read() tells which.
    if (ready < 0 && errno != EINTR) RaiseInOutError(errno, path_);
    if (ready == 0 && waiting_) waiting_();
  }
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t InputFile::ReadAt(char* buffer, std::size_t size, std::uint64_t offset) const {
  if (offset >= failAfter_) RaiseInOutError(failError_, path_);
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, failAfter_ - offset));
  if (chunk_ != 0) size = std::min(size, chunk_);
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) RaiseInOutError(errno, path_);
  }
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  if (read_ >= failAfter_) RaiseInOutError(failError_, path_);
  size = std::min(size, failAfter_ - read_);
  if (chunk_ != 0) size = std::min(size, chunk_);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n == 0 && fifo_ && !writerSeen_) {
      // A named pipe reads as ended until its first writer comes: wait for one, as
      // a blocking open would, and end only when a writer has come and gone.
      WaitForData();
      writerSeen_ = true;
      continue;
    }
    if (n >= 0) {
      writerSeen_ = writerSeen_ || n > 0;
      read_ += static_cast<std::size_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (errno == EAGAIN) {
      WaitForData();
    } else if (errno != EINTR) {
      RaiseInOutError(errno, path_);
    }
  }
}
