#include "platform/InterruptedSaves.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/FileIO.h"
#include "platform/OwnFolder.h"
#include "platform/SaveNote.h"
#include "platform/StreamHash.h"
#include "platform/UserFolders.h"

namespace {

constexpr std::size_t kBuffer = std::size_t{1} << 20;
constexpr std::size_t kLongestNote = std::size_t{1} << 20;

// Closes a descriptor when it goes.
struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

std::string readNote(int fd) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() <= kLongestNote) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Reads `size` bytes at `at`; false when the file has fewer or fails.
bool readAt(int fd, char* buffer, std::size_t size, std::uint64_t at) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

enum class BackupState { Kept, Gone, Changed };

// The copy of the old bytes, when it is the very file the save made, untouched since and
// this user's own; -1 otherwise.
int openBackup(const SaveNote& note, BackupState& state) {
  const int fd = ::open(note.Backup.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    state = errno == ENOENT ? BackupState::Gone : BackupState::Changed;
    return -1;
  }
  struct stat st {};
  const bool kept = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && IsOwn(st) && st.st_nlink == 1 &&
                    st.st_dev == note.BackupDevice && st.st_ino == note.BackupInode &&
                    note.BackupWhole && static_cast<std::uint64_t>(st.st_size) == note.BackupSize &&
                    nanoseconds(st.st_mtim) == note.BackupModified &&
                    nanoseconds(st.st_ctim) == note.BackupChanged;
  state = kept ? BackupState::Kept : BackupState::Changed;
  if (!kept) ::close(fd);
  return kept ? fd : -1;
}

// Whether two files hold the same bytes from `from` to `to`.
bool sameBytes(int a, int b, std::uint64_t from, std::uint64_t to) {
  std::string left(kBuffer, '\0');
  std::string right(kBuffer, '\0');
  for (std::uint64_t at = from; at < to;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, to - at));
    if (!readAt(a, left.data(), n, at) || !readAt(b, right.data(), n, at)) return false;
    if (left.compare(0, n, right, 0, n) != 0) return false;
    at += n;
  }
  return true;
}

// Whether the target holds what the save left there: the old bytes untouched, or its new
// bytes up to a place where the note says its last write may have stopped, with the old
// bytes after them. Another program's bytes anywhere make it false.
bool asTheSaveLeftIt(int target, int backup, const SaveNote& note) {
  struct stat st {};
  if (::fstat(target, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != note.TargetDevice ||
      st.st_ino != note.TargetInode) {
    return false;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == note.BackupSize && sameBytes(target, backup, 0, size)) return true;
  const auto stops = note.Stops();
  StreamHash hash;
  std::string buffer(kBuffer, '\0');
  for (std::size_t i = 0; i < stops.size() && stops[i] <= size; ++i) {
    while (hash.Length() < stops[i]) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, stops[i] - hash.Length()));
      if (!readAt(target, buffer.data(), n, hash.Length())) return false;
      hash.Add(buffer.data(), n);
    }
    // A write leaves the file as long as the old bytes or the new ones, whichever is
    // longer; the cut at the end leaves the new ones alone.
    const bool sized =
        size == std::max(note.BackupSize, stops[i]) || (note.Cutting && size == stops[i]);
    if (sized && hash.Value() == note.Marks[i] && sameBytes(target, backup, stops[i], size)) {
      return true;
    }
  }
  return false;
}

// Copies the old bytes over the target, which stays the same file; true when all went well.
bool putBack(int target, int backup, std::uint64_t size) {
  std::string buffer(kBuffer, '\0');
  for (std::uint64_t at = 0; at < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, size - at));
    if (!readAt(backup, buffer.data(), n, at)) return false;
    for (std::size_t put = 0; put < n;) {
      const ssize_t w =
          ::pwrite(target, buffer.data() + put, n - put, static_cast<off_t>(at + put));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      put += static_cast<std::size_t>(w);
    }
    at += n;
  }
  return ::ftruncate(target, static_cast<off_t>(size)) == 0 && ::fsync(target) == 0;
}

// Removes the copy of the old bytes, when the name still leads to it.
void removeBackup(const SaveNote& note) {
  struct stat st {};
  if (::lstat(note.Backup.c_str(), &st) == 0 && S_ISREG(st.st_mode) && IsOwn(st) &&
      st.st_dev == note.BackupDevice && st.st_ino == note.BackupInode) {
    ::unlink(note.Backup.c_str());
  }
}

// What became of one save; empty when the user was asked.
std::string finish(const SaveNote& note, const PutBackQuestion& ask) {
  const std::string target = PrintableName(note.Target);
  const std::string backupName = PrintableName(note.Backup);
  const std::string lead = "A save of " + target + " was interrupted";
  if (!note.BackupWhole) {
    // Cut short while the old bytes were copied, before the target was written.
    removeBackup(note);
    return lead + " before it changed the file.";
  }
  BackupState state = BackupState::Kept;
  const Descriptor backup(openBackup(note, state));
  if (state == BackupState::Gone) {
    return lead + ", and its old contents are lost: their copy " + backupName + " is gone.";
  }
  if (state == BackupState::Changed) {
    return lead + ", but the copy of its old contents, " + backupName +
           ", was changed since or is not this user's own; the file was left as it is.";
  }
  const Descriptor file(::open(note.Target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  const bool plain = file.fd >= 0 && ::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode);
  const std::string lost =
      lead + "; its old contents could not be put back; they are in " + backupName + ".";
  if (plain && asTheSaveLeftIt(file.fd, backup.fd, note)) {
    if (!putBack(file.fd, backup.fd, note.BackupSize)) return lost;
    removeBackup(note);
    return lead + "; its old contents were put back.";
  }
  const std::string changed = lead + ", and " + target + " is no longer as that save left it";
  if (plain && ask) {
    if (!ask(changed + ". Its old contents are in " + backupName + ". Put them back over it?")) {
      return "";
    }
    if (!putBack(file.fd, backup.fd, note.BackupSize)) return lost;
    removeBackup(note);
    return "";
  }
  return changed + ", so it was left as it is; its old contents are in " + backupName + ".";
}

}  // namespace

std::vector<std::string> FinishInterruptedSaves(const PutBackQuestion& ask) {
  std::vector<std::string> told;
  const auto path = StateFolder();
  if (!path) return told;
  const OwnFolder folder(*path, false);
  if (!folder.IsOpen()) {
    if (folder.Foreign() && !FolderEntries(*path, kSaveNotePrefix).empty()) {
      told.push_back("Notes of interrupted saves were ignored: " + NotOwnMessage(*path) + ".");
    }
    return told;
  }
  for (const std::string& name : folder.Entries(kSaveNotePrefix)) {
    const std::string shown = PrintableName(*path + "/" + name);
    const Descriptor fd(folder.OpenFile(name, O_RDWR));
    if (fd.fd < 0) {
      if (errno == EPERM || errno == ELOOP) {
        told.push_back("The note of an interrupted save " + shown +
                       " was ignored: it is not this user's own.");
      }
      continue;
    }
    // A note still locked belongs to a save that is running.
    if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) continue;
    const std::string bytes = readNote(fd.fd);
    // Empty: named by a save that had yet to write it, on a system without unnamed files.
    if (bytes.empty()) continue;
    const auto note = SaveNote::Decode(bytes);
    if (!note) {
      told.push_back("The note of an interrupted save " + shown +
                     " cannot be read; it was left as it is.");
      continue;
    }
    std::string sentence = finish(*note, ask);
    if (!sentence.empty()) told.push_back(std::move(sentence));
    folder.Remove(name);
  }
  return told;
}
