// Loading into a table of its own, so that a load given up leaves the table the user had.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "basegrid/StringGrid.h"
#include "platform/Progress.h"

// A Ctrl-Z ended the text of a file in the oldest format before the file's end.
class ETextEnded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a load that put its table in place ended.
struct LoadResult {
  // Null when the whole file was read. Otherwise what ended the reading early (a read
  // error, more lines or fields than the grid holds, a Ctrl-Z with bytes after it): the
  // lines before it are in place.
  std::exception_ptr StoppedBy;
  int LinesRead = 0;
  bool Complete() const { return !StoppedBy; }
};

// Reads fileName beside the grid's table and puts what was read in place of it (cells,
// counts, format; the grid hears TableReplaced) when the file was read to its end, or
// ended early for the file's own sake. A file that cannot be opened, a cancel and the
// memory bound (which counts what the grid holds, see MemoryUse) leave the grid exactly
// as it was, and throw.
LoadResult LoadTable(TStringGrid& grid, const std::string& fileName, Progress* progress = nullptr);
