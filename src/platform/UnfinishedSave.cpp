#include "platform/UnfinishedSave.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/OwnFolder.h"
#include "platform/UserFolders.h"

namespace {

// An absolute form of a path, so the note is understood from any folder.
std::string absolute(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer)) return buffer;
  if (path.starts_with('/') || !::getcwd(buffer, sizeof buffer)) return path;
  return std::string(buffer) + "/" + path;
}

bool writeAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

std::uint64_t pageSize() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

}  // namespace

UnfinishedSaveNote::UnfinishedSaveNote(std::size_t longestWrite)
    : slots_(longestWrite / pageSize() + 3) {}

UnfinishedSaveNote::~UnfinishedSaveNote() {
  Remove();
}

void UnfinishedSaveNote::Write(const std::string& target, int targetFd, const std::string& backup,
                               int backupFd) noexcept {
  Remove();
  try {
    const auto state = StateFolder();
    if (!state) return;
    folder_ = std::make_unique<OwnFolder>(*state, true);
    struct stat targetStat {};
    struct stat backupStat {};
    if (!folder_->IsOpen() || ::fstat(targetFd, &targetStat) != 0 ||
        ::fstat(backupFd, &backupStat) != 0) {
      Remove();
      return;
    }
    note_ = SaveNote{};
    note_.Target = absolute(target);
    note_.Backup = absolute(backup);
    note_.TargetDevice = targetStat.st_dev;
    note_.TargetInode = targetStat.st_ino;
    note_.BackupDevice = backupStat.st_dev;
    note_.BackupInode = backupStat.st_ino;
    note_.PageSize = pageSize();
    written_ = StreamHash{};
    note_.Marks = {written_.Value()};
    // Named only once whole and locked, so a later start never reads it unfinished, and
    // leaves the note of a save under way alone.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::string name =
        kSaveNotePrefix + std::to_string(::getpid()) + "-" + std::to_string(nanoseconds(now));
    fd_ = folder_->MakeUnnamedFile();
    const bool unnamed = fd_ >= 0;
    if (!unnamed && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      // No unnamed files here: named at once, and locked right after.
      fd_ = folder_->MakeFile(name);
      if (fd_ >= 0) name_ = name;
    }
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0 || !writeAll(fd_, note_.Encode(slots_)) ||
        (unnamed && folder_->Link(fd_, name) != 0)) {
      Remove();
      return;
    }
    name_ = name;
  } catch (...) {
    Remove();  // No memory for the note: the save goes on without one.
  }
}

void UnfinishedSaveNote::BackupMade(int backupFd) noexcept {
  struct stat st {};
  if (fd_ < 0 || ::fstat(backupFd, &st) != 0) return;
  note_.BackupWhole = true;
  note_.BackupSize = static_cast<std::uint64_t>(st.st_size);
  note_.BackupModified = nanoseconds(st.st_mtim);
  note_.BackupChanged = nanoseconds(st.st_ctim);
  // Flushed, and its name too, before the target is written: a note that lost this after
  // a power cut would take the target for untouched.
  Update();
  if (::fsync(fd_) != 0 || ::fsync(folder_->Descriptor()) != 0) Remove();
}

void UnfinishedSaveNote::Expect(const char* data, std::size_t size) noexcept {
  if (fd_ < 0) return;
  note_.Written = written_.Length();
  note_.StepBytes = size;
  note_.Cutting = false;
  const auto stops = note_.Stops();
  expected_ = written_;
  note_.Marks.assign(1, written_.Value());
  for (std::size_t i = 1; i < stops.size(); ++i) {
    expected_.Add(data + (stops[i - 1] - note_.Written), stops[i] - stops[i - 1]);
    note_.Marks.push_back(expected_.Value());
  }
  Update();
}

void UnfinishedSaveNote::Wrote(const char* data, std::size_t size) noexcept {
  if (fd_ < 0) return;
  if (size == note_.StepBytes && !note_.Cutting) {
    written_ = expected_;
  } else {
    written_.Add(data, size);
  }
}

void UnfinishedSaveNote::ExpectCut() noexcept {
  if (fd_ < 0) return;
  note_.Written = written_.Length();
  note_.StepBytes = 0;
  note_.Cutting = true;
  note_.Marks.assign(1, written_.Value());
  Update();
}

// Written over in one go and not flushed: after a kill the system still holds it. One
// that could not be written, or is older after a power cut, only makes the next start ask
// before it puts the old bytes back.
void UnfinishedSaveNote::Update() noexcept {
  try {
    writeAll(fd_, note_.Encode(slots_));
  } catch (...) {
  }
}

void UnfinishedSaveNote::Remove() noexcept {
  if (folder_ && !name_.empty()) folder_->Remove(name_);
  name_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  folder_.reset();
}
