#include "app/Recovery.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "app/TableFiles.h"
#include "platform/UserFolders.h"

namespace {

constexpr const char* kMagic = "csvrotate recovery";
constexpr const char* kPrefix = "recovered-";
constexpr const char* kNoteEnd = ".note";
constexpr const char* kTableEnd = ".csv";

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

std::int64_t number(const std::string& text) {
  return std::strtoll(text.c_str(), nullptr, 10);
}

std::string readSmallFile(const std::string& path) {
  std::string bytes;
  try {
    InputFile file(path);
    char buffer[4096];
    while (const std::size_t n = file.Read(buffer, sizeof buffer)) bytes.append(buffer, n);
  } catch (const EInOutError&) {
    bytes.clear();
  }
  return bytes;
}

}  // namespace

RecoveredTable WriteRecovery(TStringGrid& grid, const std::string& original,
                             const std::optional<FileIdentity>& identity) {
  const auto folder = StateFolder();
  if (!folder)
    throw EInOutError(ENOENT, "There is no folder for recovery files ($HOME is not set)");
  if (const int error = MakeFolders(*folder)) RaiseInOutError(error, *folder);
  RecoveredTable kept;
  kept.Time = static_cast<std::int64_t>(std::time(nullptr));
  const std::string stem =
      *folder + "/" + kPrefix + std::to_string(kept.Time) + "-" + std::to_string(::getpid());
  kept.Table = stem + kTableEnd;
  kept.Note = stem + kNoteEnd;
  kept.Original = absolute(original);
  kept.OriginalIdentity = identity;
  SaveGrid(grid, kept.Table);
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
    OutputFile file(kept.Note);
    file.Write(note);
    file.Commit();
  } catch (...) {
    ::unlink(kept.Table.c_str());
    throw;
  }
  return kept;
}

std::vector<RecoveredTable> FindRecoveredTables() {
  std::vector<RecoveredTable> found;
  const auto folder = StateFolder();
  if (!folder) return found;
  for (const std::string& name : FolderEntries(*folder, kPrefix)) {
    if (!std::string_view(name).ends_with(kNoteEnd)) continue;
    RecoveredTable table;
    table.Note = *folder + "/" + name;
    table.Table =
        table.Note.substr(0, table.Note.size() - std::string_view(kNoteEnd).size()) + kTableEnd;
    const auto fields = fieldsOf(readSmallFile(table.Note));
    if ((fields.size() != 3 && fields.size() != 8) || fields[0] != kMagic ||
        ::access(table.Table.c_str(), R_OK) != 0) {
      continue;
    }
    table.Original = fields[1];
    table.Time = number(fields[2]);
    if (fields.size() == 8) {
      FileIdentity identity;
      identity.Device = static_cast<std::uint64_t>(number(fields[3]));
      identity.Inode = static_cast<std::uint64_t>(number(fields[4]));
      identity.Size = number(fields[5]);
      identity.Seconds = number(fields[6]);
      identity.Nanoseconds = number(fields[7]);
      identity.Regular = true;
      table.OriginalIdentity = identity;
    }
    found.push_back(std::move(table));
  }
  std::sort(found.begin(), found.end(),
            [](const RecoveredTable& a, const RecoveredTable& b) { return a.Time > b.Time; });
  return found;
}

void DeleteRecovery(const RecoveredTable& table) {
  ::unlink(table.Note.c_str());
  ::unlink(table.Table.c_str());
}

std::string RecoveryQuestion(const RecoveredTable& table) {
  const auto slash = table.Original.find_last_of('/');
  const std::string name = table.Original.empty()       ? "a new table"
                           : slash == std::string::npos ? table.Original
                                                        : table.Original.substr(slash + 1);
  char date[64] = "an earlier run";
  const std::time_t time = static_cast<std::time_t>(table.Time);
  std::tm local{};
  if (::localtime_r(&time, &local)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
  return "Unsaved changes to " + name + " from " + date + " were recovered. Open them?";
}
