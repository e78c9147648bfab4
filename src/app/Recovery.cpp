/*
 * Keeps an unsaved table as two files in the user's state folder. One is a table file named from a
 * prefix, the time in seconds and the process id. The other is a note of NUL-ended fields: a
 * marker, the original's path, the time and, optionally, five identity numbers. All access goes
 * through OwnFolder, and any folder or file it refuses is skipped or reported. WriteRecovery
 * writes the table, then the note, and removes the table if the note fails. FindRecoveredTables
 * starts from the notes, pairs each with its table and parses the note. ReadRecovery opens the
 * table and hands the loader a /proc/self/fd path. DeleteRecovery removes both files.
 */
#include "app/Recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "app/BatchIO.h"
#include "app/TableFiles.h"
#include "platform/OwnFolder.h"
#include "platform/UserFolders.h"

namespace {

// The first field of every note; a note whose first field differs is skipped.
constexpr const char* kMagic = "csvrotate recovery";
constexpr const char* kPrefix = "recovered-";
constexpr const char* kNoteEnd = ".note";
constexpr const char* kTableEnd = ".csv";
// After the plain name, suffixes -1 to -100 are tried, so there are at most 101 names.
constexpr int kNameAttempts = 100;

// A relative path is prefixed with the working directory. If getcwd fails, the path is returned as
// given.
std::string absolute(const std::string& path) {
  if (path.empty() || path.starts_with('/')) return path;
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) + "/" + path : path;
}

// Fields ended by a NUL, since a name may hold any other byte.
std::vector<std::string> fieldsOf(const std::string& bytes) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto end = bytes.find('\0', at);
    if (end == std::string::npos) return {};
    fields.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

// Text that is not a number reads as 0, and no error is reported.
std::int64_t number(const std::string& text) {
  return std::strtoll(text.c_str(), nullptr, 10);
}

// Reading ends at end of file, on an error other than EINTR, or once more than 1 MiB is held.
// Because the check comes before each read, up to 4096 more bytes can be added.
std::string readSmallFile(int fd) {
  constexpr std::size_t kLongest = std::size_t{1} << 20;
  std::string bytes;
  char buffer[4096];
  while (bytes.size() <= kLongest) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Short writes are continued and EINTR is retried. A write that returns 0 is raised as EIO.
void writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RaiseInOutError(n < 0 ? errno : EIO, path);
    done += static_cast<std::size_t>(n);
  }
}

// Hands the table's bytes to a recovery file.
class RecoveryWriter final : public ByteWriter {
 public:
  // The writer keeps only a reference to `path`, so the caller's string must outlive it. Here that
  // string is kept.Table.
  RecoveryWriter(int fd, const std::string& path) : fd_(fd), path_(path) {}
  void Write(const char* data, std::size_t size) override { writeAll(fd_, data, size, path_); }

 private:
  int fd_;
  const std::string& path_;
};

// Closes a descriptor when it goes.
struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  // The destructor closes only non-negative descriptors, so a failed open's -1 is never closed.
  // Copying is deleted so that no descriptor is closed twice.
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

// A path without a slash gives npos + 1, which is 0, so the whole path is kept.
std::string nameOf(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

// A new file of the folder with `bytes` written by `write`; EInOutError when it cannot be
// made whole, and then it is gone.
void makeFile(const OwnFolder& folder, const std::string& path, const struct stat* original,
              const std::function<void(int)>& write) {
  const std::string name = nameOf(path);
  const Descriptor fd(folder.MakeFile(name, original));
  if (fd.fd < 0) RaiseInOutError(errno, path);
  try {
    write(fd.fd);
    if (::fsync(fd.fd) != 0) RaiseInOutError(errno, path);
  } catch (...) {
    folder.Remove(name);
    throw;
  }
}

}  // namespace

RecoveredTable WriteRecovery(TStringGrid& grid, const std::string& original,
                             const std::optional<FileIdentity>& identity) {
  const auto path = StateFolder();
  // StateFolder gives no path, so there is nowhere to write.
  if (!path) throw EInOutError(ENOENT, "There is no folder for recovery files ($HOME is not set)");
  const OwnFolder folder(*path, true);
  if (!folder.IsOpen()) throw EInOutError(folder.Error(), folder.Message());
  RecoveredTable kept;
  kept.Time = static_cast<std::int64_t>(std::time(nullptr));
  kept.Original = absolute(original);
  kept.OriginalIdentity = identity;
  // The edits of a table are as private as its file; those of a new table are this user's.
  struct stat originalStat {};
  const bool hasOriginal = !original.empty() && ::stat(original.c_str(), &originalStat) == 0;
  const std::string stem =
      *path + "/" + kPrefix + std::to_string(kept.Time) + "-" + std::to_string(::getpid());
  // A second table kept in the same second by this process gets a name of its own.
  for (int attempt = 0;; ++attempt) {
    const std::string name = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
    kept.Table = name + kTableEnd;
    kept.Note = name + kNoteEnd;
    try {
      makeFile(folder, kept.Table, hasOriginal ? &originalStat : nullptr, [&](int fd) {
        RecoveryWriter writer(fd, kept.Table);
        WriteTable(grid, writer);
      });
      break;
    } catch (const EInOutError& e) {
      if (e.ErrorCode != EEXIST || attempt >= kNameAttempts) throw;
    }
  }
  // Three fields, or eight with the identity, are exactly the counts FindRecoveredTables accepts.
  // Device and inode are cast to signed here and back to unsigned when read.
  std::string note =
      std::string(kMagic) + '\0' + kept.Original + '\0' + std::to_string(kept.Time) + '\0';
  if (identity) {
    for (const std::int64_t field :
         {static_cast<std::int64_t>(identity->Device), static_cast<std::int64_t>(identity->Inode),
          identity->Size, identity->Seconds, identity->Nanoseconds}) {
      note += std::to_string(field) + '\0';
    }
  }
  try {
    // The note comes second, so that a note always has its table.
    makeFile(folder, kept.Note, nullptr,
             [&](int fd) { writeAll(fd, note.data(), note.size(), kept.Note); });
  } catch (...) {
    // A table without its note would never be listed, since listing starts from the notes.
    folder.Remove(nameOf(kept.Table));
    throw;
  }
  return kept;
}

std::vector<RecoveredTable> FindRecoveredTables(std::vector<std::string>* told) {
  std::vector<RecoveredTable> found;
  const auto path = StateFolder();
  if (!path) return found;
  const OwnFolder folder(*path, false);
  if (!folder.IsOpen()) {
    // A refused folder is reported only when it is foreign and holds entries with the prefix.
    if (told && folder.Foreign() && !FolderEntries(*path, kPrefix).empty()) {
      told->push_back("Recovered tables were ignored: " + NotOwnMessage(*path) + ".");
    }
    return found;
  }
  for (const std::string& name : folder.Entries(kPrefix)) {
    if (!std::string_view(name).ends_with(kNoteEnd)) continue;
    RecoveredTable table;
    table.Note = *path + "/" + name;
    // The table's path comes from the note's by swapping the ending.
    table.Table =
        table.Note.substr(0, table.Note.size() - std::string_view(kNoteEnd).size()) + kTableEnd;
    const Descriptor note(folder.OpenFile(name, O_RDONLY));
    // errno is saved here because the second open overwrites it.
    const int noteError = errno;
    const Descriptor kept(note.fd >= 0 ? folder.OpenFile(nameOf(table.Table), O_RDONLY) : -1);
    if (kept.fd < 0) {
      // Only EPERM from whichever open failed is reported; other failures skip the entry silently.
      if (told && ((note.fd < 0 ? noteError : errno) == EPERM)) {
        told->push_back("The recovered table " + PrintableName(table.Table) +
                        " was ignored: it is not this user's own.");
      }
      continue;
    }
    const auto fields = fieldsOf(readSmallFile(note.fd));
    // The count is checked first, so fields[0] is read only from a list of three or eight.
    if ((fields.size() != 3 && fields.size() != 8) || fields[0] != kMagic) continue;
    table.Original = fields[1];
    table.Time = number(fields[2]);
    if (fields.size() == 8) {
      FileIdentity identity;
      identity.Device = static_cast<std::uint64_t>(number(fields[3]));
      identity.Inode = static_cast<std::uint64_t>(number(fields[4]));
      identity.Size = number(fields[5]);
      identity.Seconds = number(fields[6]);
      identity.Nanoseconds = number(fields[7]);
      // The note holds no Regular flag, so it is set true.
      identity.Regular = true;
      table.OriginalIdentity = identity;
    }
    found.push_back(std::move(table));
  }
  // The newest come first; entries with equal times are in no set order, since std::sort is not
  // stable.
  std::sort(found.begin(), found.end(),
            [](const RecoveredTable& a, const RecoveredTable& b) { return a.Time > b.Time; });
  return found;
}

void ReadRecovery(const RecoveredTable& table,
                  const std::function<void(const std::string&)>& load) {
  const OwnFolder folder(FolderOf(table.Table), false);
  if (!folder.IsOpen()) throw EInOutError(folder.Error(), folder.Message());
  const Descriptor fd(folder.OpenFile(nameOf(table.Table), O_RDONLY));
  // EPERM gets its own message, and other errors go through RaiseInOutError.
  if (fd.fd < 0 && errno == EPERM) throw EInOutError(EPERM, NotOwnMessage(table.Table));
  if (fd.fd < 0) RaiseInOutError(errno, table.Table);
  // Read through the descriptor: whatever is put under the name meanwhile is not read.
  load("/proc/self/fd/" + std::to_string(fd.fd));
}

void DeleteRecovery(const RecoveredTable& table) {
  const OwnFolder folder(FolderOf(table.Note), false);
  // When the folder cannot be opened, nothing is removed and no error is raised.
  if (!folder.IsOpen()) return;
  folder.Remove(nameOf(table.Note));
  folder.Remove(nameOf(table.Table));
}

std::string RecoveryQuestion(const RecoveredTable& table) {
  const auto slash = table.Original.find_last_of('/');
  // "/tmp/data.csv" becomes "data.csv", a name with no slash is kept whole, and an empty original
  // becomes "a new table".
  const std::string name = table.Original.empty()       ? "a new table"
                           : slash == std::string::npos ? table.Original
                                                        : table.Original.substr(slash + 1);
  char date[64] = "an earlier run";
  const std::time_t time = static_cast<std::time_t>(table.Time);
  std::tm local{};
  // If localtime_r fails, the text "an earlier run" stands in the place of the date.
  if (::localtime_r(&time, &local)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
  return "Unsaved changes to " + name + " from " + date + " were recovered. Open them?";
}
