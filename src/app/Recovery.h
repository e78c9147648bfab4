// Recovery files: a changed table kept when the window is ended from outside, in the state
// folder, to be offered at the next start.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "basegrid/StringGrid.h"
#include "platform/FileIO.h"

struct RecoveredTable {
  std::string Table;      // The recovery file, holding the table in its own format.
  std::string Note;       // What is known of it, in a file beside.
  std::string Original;   // The file the table belongs to; empty for a table never saved.
  std::int64_t Time = 0;  // When it was kept, in seconds since 1970.
  std::optional<FileIdentity> OriginalIdentity;  // The original as it was read or saved.
};

// Writes the table to a new recovery file, as open to others as the original at most;
// EInOutError when it cannot, and then nothing is left behind. Only a state folder of this
// user's own takes it.
RecoveredTable WriteRecovery(TStringGrid& grid, const std::string& original,
                             const std::optional<FileIdentity>& identity);
// The recovery files kept, the newest first. Those that are not this user's own are left
// out, and told of in `told`.
std::vector<RecoveredTable> FindRecoveredTables(std::vector<std::string>* told = nullptr);
// Hands `load` a name that leads to the recovery file once it is checked again to be this
// user's own, and only while it is held open; EInOutError when it is not.
void ReadRecovery(const RecoveredTable& table, const std::function<void(const std::string&)>& load);
void DeleteRecovery(const RecoveredTable& table);
// "Unsaved changes to data.csv from 2026-12-17 13:40 were recovered. Open them?"
std::string RecoveryQuestion(const RecoveredTable& table);
