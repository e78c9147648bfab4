// Saving without harming the target: which way a file is written depends on what it is.
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "platform/CarryAttributes.h"
#include "platform/EndSignals.h"
#include "platform/FileIO.h"
#include "platform/FlushBehind.h"
#include "platform/OwnFolder.h"
#include "platform/UnfinishedSave.h"
#include "platform/UserFolders.h"

namespace {

constexpr std::size_t kWriteBuffer = std::size_t{256} << 10;
constexpr std::size_t kWritebackStep = std::size_t{4} << 20;
constexpr std::size_t kFlushShare = 16;
constexpr std::size_t kCopyChunk = std::size_t{1} << 30;
// How much an in-place rewrite copies before it looks for a signal that came meanwhile.
constexpr std::size_t kInPlaceStep = std::size_t{16} << 20;
// The most one write of an in-place rewrite puts: its note tells each place within it where
// a killed write may have stopped.
constexpr std::size_t kInPlaceWrite = kWriteBuffer;
constexpr int kMaxLinks = 40;
constexpr int kNameAttempts = 100;
constexpr std::size_t kLongestName = NAME_MAX;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// The descriptor that a name such as /dev/stdout, /dev/fd/3 or /proc/self/fd/3 stands for,
// open or not; -1 for any other name.
int descriptorNumber(const std::string& path) {
  static const std::string kStandard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
  for (int i = 0; i < 3; ++i) {
    if (path == kStandard[i]) return i;
  }
  const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                  "/proc/" + std::to_string(::getpid()) + "/fd/"};
  for (const std::string& prefix : prefixes) {
    if (!path.starts_with(prefix) || path.size() == prefix.size() ||
        path.size() - prefix.size() > 9) {
      continue;
    }
    const std::string digits = path.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") == std::string::npos) return std::stoi(digits);
  }
  return -1;
}

// The same, when that descriptor is open; -1 otherwise.
int descriptorNamed(const std::string& path) {
  const int fd = descriptorNumber(path);
  return fd >= 0 && ::fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}

std::string nameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links to the file they name, also when that file does not exist yet.
// A link that names an open descriptor is where the following stops, since the file
// behind it is only reached through the descriptor.
std::string resolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    if (descriptorNamed(current) >= 0) return current;
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) RaiseInOutError(errno, path);
    target.resize(static_cast<std::size_t>(n));
    current = target.starts_with('/') ? target : FolderOf(current) + "/" + target;
  }
  RaiseInOutError(ELOOP, path);
}

// 0 when this process may write `path`. Root may write anything, but a file or folder
// without write bits is read-only all the same.
int writeRefusal(const std::string& path, const struct stat& st) {
  if (!(st.st_mode & kWriteBits)) return EACCES;
  const int wanted = S_ISDIR(st.st_mode) ? W_OK | X_OK : W_OK;
  return ::faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS) == 0 ? 0 : errno;
}

// A system that will not give a file this owner or attribute, rather than a failing disk.
bool isRefusal(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP || error == EINVAL;
}

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// A hidden name beside the target, ending in six X for mkstemp: ".NAME~XXXXXX", or a short
// one where that would be longer than a name may be.
std::string tempTemplate(const std::string& folder, const std::string& name) {
  const std::string own = "." + name + "~XXXXXX";
  return folder + "/" + (own.size() <= kLongestName ? own : ".csvrotate~XXXXXX");
}

void fillRandom(std::string& tmpl) {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
    for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    tmpl[tmpl.size() - sizeof bytes + i] = kDigits[bytes[i] % (sizeof kDigits - 1)];
  }
}

std::string tempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && dir[0] == '/' ? dir : "/tmp";
}

// Gives a file made with O_TMPFILE a name; 0 or the error.
int linkUnnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return errno;
  // Without /proc only a privileged process can name the file.
  return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Copies all of `from` over the start of `to`; the bytes copied, or -1 with errno set.
// With `watch`, an ending signal stops the copy with EINTR.
off_t copyAll(int from, int to, bool watch = false) {
  const std::size_t chunk = watch ? kInPlaceStep : kCopyChunk;
  off_t in = 0;
  off_t out = 0;
  for (;;) {
    if (watch && EndSignals::Pending()) {
      errno = EINTR;
      return -1;
    }
    const ssize_t n = ::copy_file_range(from, &in, to, &out, chunk, 0);
    if (n == 0) return in;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    break;  // Not between these files: copy by hand.
  }
  std::vector<char> buffer(kWriteBuffer);
  for (;;) {
    if (watch && EndSignals::Pending()) {
      errno = EINTR;
      return -1;
    }
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), in);
    if (n == 0) return in;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(n - done), out);
      if (w < 0 && errno != EINTR) return -1;
      if (w > 0) {
        done += w;
        out += w;
      }
    }
    in += n;
  }
}

int injectedFolderSyncFailure = 0;

int syncFolder(const std::string& folder) {
  if (const int error = std::exchange(injectedFolderSyncFailure, 0)) return error;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return error;
}

// While it lives, a write to a pipe nobody reads any more fails with EPIPE instead of
// ending the program with SIGPIPE.
class QuietPipe {
 public:
  QuietPipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~QuietPipe() {
    if (!wasPending_) {
      const timespec now{};
      while (sigtimedwait(&pipe_, nullptr, &now) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  QuietPipe(const QuietPipe&) = delete;
  QuietPipe& operator=(const QuietPipe&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
};

}  // namespace

namespace {

// The in-place rewrite under way, put back if the process exits in the middle of it.
OutputFile* rewriting = nullptr;

}  // namespace

void InjectFolderSyncFailure(int errorCode) {
  injectedFolderSyncFailure = errorCode;
}

void OutputFile::DiscardAtExit() {
  if (rewriting) rewriting->Discard();
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  buffer_.reserve(kWriteBuffer);
  // Written through the descriptor at its place, as a shell's redirection asks; the file
  // behind it is never replaced.
  const std::string resolved = resolveLinks(path);
  if (const int fd = descriptorNamed(resolved); fd >= 0) {
    OpenDescriptor(fd);
    return;
  }
  // Only the process that started this one could have opened it.
  if (const int fd = descriptorNumber(resolved); fd >= 0) {
    throw EInOutError(EBADF, "File descriptor " + std::to_string(fd) + " is not open");
  }
  struct stat st {};
  existed_ = ::stat(path.c_str(), &st) == 0;
  if (!existed_ && errno != ENOENT) RaiseInOutError(errno, path);
  if (existed_) {
    if (S_ISDIR(st.st_mode)) RaiseInOutError(EISDIR, path);
    if (const int error = writeRefusal(path, st)) RaiseInOutError(error, path);
  }
  if (existed_ && !S_ISREG(st.st_mode)) {
    // Opened by the name given: a link such as /dev/stdout may name no file at all.
    target_ = path;
    OpenDevice(S_ISFIFO(st.st_mode), S_ISBLK(st.st_mode));
    return;
  }
  target_ = resolveLinks(path);
  const std::string folder = FolderOf(target_);
  struct stat folderStat {};
  if (::stat(folder.c_str(), &folderStat) != 0) RaiseInOutError(errno, target_);
  if (!S_ISDIR(folderStat.st_mode)) RaiseInOutError(ENOTDIR, path);
  const bool folderWritable = writeRefusal(folder, folderStat) == 0;
  if (!existed_) {
    if (!folderWritable) RaiseInOutError(EACCES, path);
    OpenReplacement(folder, nullptr);
    return;
  }
  // A file mounted over its folder's entry cannot be renamed over either.
  const bool renamable = folderWritable && st.st_nlink == 1 && st.st_dev == folderStat.st_dev;
  if (renamable && OpenReplacement(folder, &st)) return;
  OpenInPlace(folder, folderWritable);
}

OutputFile::~OutputFile() {
  Discard();
}

void OutputFile::OpenDevice(bool pipe, bool block) {
  kind_ = Kind::Device;
  block_ = block;
  // O_NONBLOCK: a pipe nobody reads fails at once instead of waiting for a reader.
  fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    if (errno == ENXIO && pipe) {
      throw EInOutError(ENXIO, "I/O error 6: no program is reading from this pipe");
    }
    RaiseInOutError(errno, path_);
  }
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) Fail(errno);
}

void OutputFile::OpenDescriptor(int fd) {
  kind_ = Kind::Device;
  target_ = path_;
  fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (fd_ < 0) RaiseInOutError(errno, path_);
}

// Returns false, leaving nothing behind, when the target's owner, group or attributes
// cannot be given to a new file.
bool OutputFile::OpenReplacement(const std::string& folder, const struct stat* old) {
  kind_ = Kind::Replace;
  // Unnamed until Commit(), so a killed save leaves nothing behind.
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  unnamed_ = fd_ >= 0;
  if (!unnamed_) {
    // EISDIR, EINVAL or EOPNOTSUPP: the system or the file system has no unnamed files.
    if (errno != EISDIR && errno != EINVAL && errno != EOPNOTSUPP) RaiseInOutError(errno, path_);
    temp_ = tempTemplate(folder, nameOf(target_));
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      const int error = errno;
      temp_.clear();
      RaiseInOutError(error, path_);
    }
    if (!old && ::fchmod(fd_, 0666 & ~currentUmask()) != 0) Fail(errno);
  }
  if (!old) return true;
  const int error = CarryAttributes(fd_, target_, *old);
  if (error == 0) return true;
  if (!isRefusal(error)) Fail(error);
  Discard();
  return false;
}

void OutputFile::OpenInPlace(const std::string& folder, bool beside) {
  kind_ = Kind::InPlace;
  fd_ = ::open(target_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) RaiseInOutError(errno, path_);
  endSignals_ = std::make_unique<EndSignals>();
  static const bool atExit = std::atexit([] { DiscardAtExit(); }) == 0;
  (void)atExit;
  rewriting = this;
  // The old bytes are copied first, to a named file that a killed save leaves findable:
  // beside the target where the folder allows, else where a reboot keeps it too.
  struct stat st {};
  struct stat tmpStat {};
  if (::fstat(fd_, &st) != 0) Fail(errno);
  const std::string tmp = tempFolder();
  const bool tmpNear = ::stat(tmp.c_str(), &tmpStat) == 0 && tmpStat.st_dev == st.st_dev;
  const std::string ownName = nameOf(target_) + "~backup-XXXXXX";
  const std::string name = ownName.size() <= kLongestName ? ownName : "csvrotate-backup-XXXXXX";
  std::vector<std::string> places;
  if (beside) places.push_back(tempTemplate(folder, nameOf(target_)));
  if (tmpNear) places.push_back(tmp + "/" + name);
  // Only a state folder of this user's own.
  if (const auto state = StateFolder(); state && MakeFolders(*state) == 0) {
    places.push_back(*state + "/" + name);
  }
  if (!tmpNear) places.push_back(tmp + "/" + name);
  int error = 0;
  note_ = std::make_unique<UnfinishedSaveNote>(kInPlaceWrite);
  for (std::string place : places) {
    backupFd_ = ::mkostemp(place.data(), O_CLOEXEC);
    error = backupFd_ < 0 ? errno : 0;
    if (!error) {
      // As open to others as the target at most, and writable by this user alone.
      struct stat made {};
      const bool moded =
          ::fstat(backupFd_, &made) == 0 && ::fchmod(backupFd_, CopyMode(st, made)) == 0;
      // Noted before the copy begins, so that a copy cut short is not left behind.
      if (moded) note_->Write(target_, fd_, place, backupFd_);
      backupSize_ = moded ? copyAll(fd_, backupFd_, true) : -1;
      error = backupSize_ < 0 || ::fsync(backupFd_) != 0 ? errno : 0;
      if (!error) {
        backup_ = place;
        break;
      }
      note_->Remove();
      ::close(backupFd_);
      backupFd_ = -1;
      ::unlink(place.c_str());
    }
    if (error == EINTR) break;
  }
  if (error == EINTR && EndSignals::Pending()) Fail(EINTR);
  if (error && places.back().starts_with(tmp + "/")) {
    // The last place tried was $TMPDIR: the fault is there, not at the target.
    Discard();
    throw EInOutError(error, "The old contents cannot be copied to $TMPDIR ('" +
                                 PrintableName(tmp) +
                                 "'): " + InOutErrorMessage(error, tmp + "/x"));
  }
  if (error) Fail(error);
  note_->BackupMade(backupFd_);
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
  if (size == 0) return;
  std::optional<QuietPipe> quiet;
  if (kind_ == Kind::Device) quiet.emplace();
  touched_ = true;
  const std::size_t step = kind_ == Kind::InPlace ? kInPlaceWrite : size;
  std::size_t done = 0;
  while (done < size) {
    if (EndSignals::Pending() && endSignals_) Fail(EINTR);
    const std::size_t part = std::min(step, size - done);
    if (note_) note_->Expect(data + done, part);
    const ssize_t n = ::write(fd_, data + done, part);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      quiet.reset();
      Fail(error);
    }
    if (note_) note_->Wrote(data + done, static_cast<std::size_t>(n));
    done += static_cast<std::size_t>(n);
  }
  written_ += size;
  if (kind_ != Kind::Device) WriteBack();
}

// Starts writing back as we go, and flushing behind it, so the flush at the end finds
// little left to wait for.
void OutputFile::WriteBack() {
  if (written_ - synced_ < kWritebackStep) return;
  ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  synced_ = written_;
  // Each flush has a cost of its own: a big file is flushed in steps that grow with it,
  // which leaves the flush at the end a small part of the whole.
  if (written_ - flushAsked_ < std::max(kWritebackStep, written_ / kFlushShare)) return;
  flushAsked_ = written_;
  if (!flushBehind_) flushBehind_ = std::make_unique<FlushBehind>();
  flushBehind_->Request(fd_);
}

int OutputFile::StopFlushing() noexcept {
  return flushBehind_ ? flushBehind_->Stop() : 0;
}

void OutputFile::WriteAt(const char* data, std::size_t size, std::uint64_t offset) {
  touched_ = true;
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += size;
  WriteBack();
}

void OutputFile::Commit(bool durable) {
  Flush();
  if (kind_ == Kind::InPlace) {
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end >= 0 && note_) note_->ExpectCut();
    if (end < 0 || ::ftruncate(fd_, end) != 0) Fail(errno);
  }
  if (const int error = StopFlushing()) Fail(error);
  const bool cached = kind_ != Kind::Device || block_;
  if (durable && cached && ::fsync(fd_) != 0) Fail(errno);
  if (kind_ == Kind::Replace) {
    ReplaceTarget(durable);
    return;
  }
  if (::close(fd_) != 0) {
    fd_ = -1;
    Fail(errno);
  }
  fd_ = -1;
  touched_ = false;  // The new bytes are in place: nothing to put back.
  Discard();
}

void OutputFile::ReplaceTarget(bool durable) {
  const std::string folder = FolderOf(target_);
  if (unnamed_) {
    // A new target gets its name at once; an old one is replaced by a rename from beside it.
    int error = existed_ ? EEXIST : linkUnnamed(fd_, target_);
    if (error == EEXIST) {
      for (int attempt = 0; error == EEXIST && attempt < kNameAttempts; ++attempt) {
        temp_ = tempTemplate(folder, nameOf(target_));
        fillRandom(temp_);
        error = linkUnnamed(fd_, temp_);
      }
      if (error) temp_.clear();
    }
    if (error) Fail(error);
    unnamed_ = false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail(errno);
  if (!temp_.empty()) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
    temp_.clear();
  }
  if (durable) {
    if (const int error = syncFolder(folder)) {
      throw EUnconfirmedSave(error,
                             "The file was written, but the disk did not confirm that it "
                             "keeps it: " +
                                 InOutErrorMessage(error, path_));
    }
  }
}

bool OutputFile::Restore() noexcept {
  return copyAll(backupFd_, fd_) == backupSize_ && ::ftruncate(fd_, backupSize_) == 0 &&
         ::fsync(fd_) == 0;
}

void OutputFile::Discard() noexcept {
  StopFlushing();
  if (kind_ == Kind::InPlace && touched_ && !(backupFd_ >= 0 && fd_ >= 0 && Restore())) {
    // The copy is all that is left of the old bytes: it stays where it is.
    keptBackup_ = backup_;
    backup_.clear();
  }
  touched_ = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (backupFd_ >= 0) ::close(backupFd_);
  backupFd_ = -1;
  // The note first: a note whose copy is gone would tell of old bytes lost.
  if (note_) note_->Remove();
  if (!backup_.empty()) ::unlink(backup_.c_str());
  backup_.clear();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  unnamed_ = false;
  if (rewriting == this) rewriting = nullptr;
  // Last: a signal that came meanwhile is raised now that the old bytes are back.
  endSignals_.reset();
}

void OutputFile::Fail(int errorCode) {
  const bool interrupted = errorCode == EINTR && EndSignals::Pending();
  Discard();
  std::string message =
      interrupted ? "The save was interrupted" : InOutErrorMessage(errorCode, path_);
  if (!keptBackup_.empty()) {
    message +=
        ". The old contents could not be put back; they are in " + PrintableName(keptBackup_);
  } else if (interrupted) {
    message += "; the file keeps its old contents";
  }
  throw EInOutError(errorCode, message);
}
