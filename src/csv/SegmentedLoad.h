// Loading a big regular file on several cores: the file is cut into segments at line
// starts, each segment is read and scanned on its own, and the segments are joined in
// order into the table one reading front to back gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "basegrid/StringGrid.h"
#include "csv/ReadErrors.h"
#include "csv/TableScanner.h"
#include "platform/Progress.h"

class InputFile;
class MemoryBudget;
class FormatDetector;
struct FormatChoice;

// How many threads read a file of `size` bytes, and where its segments are cut.
struct LoadPlan {
  int workers = 1;
  std::vector<std::uint64_t> cuts;  // Segment k + 1 starts at the first line from cuts[k].
  // The offsets whose quote parity the cutting needs (two bytes before each cut).
  std::vector<std::uint64_t> ParityMarks() const;
};
LoadPlan PlanLoad(std::uint64_t size);

// Test seam: loads from now on use `workers` threads and segments of `segmentBytes`,
// whatever the file's size; 0 workers gives the plan back to the machine.
void InjectLoadPlan(int workers, std::size_t segmentBytes);

// Feeds the whole of a regular file to `detector` (made with `choice` and `marks`, fed
// nothing yet) in parts read by `workers` threads at once. False when it could not: the
// detector is then to be made anew and fed in one piece.
bool DetectInParts(FormatDetector& detector, const InputFile& file, const FormatChoice& choice,
                   const std::vector<std::uint64_t>& marks, int workers, Progress* progress);

// What a segmented load read, for the loader to finish the table with.
struct SegmentedResult {
  int lines = 0;
  bool ragged = false;    // Some kept line had fewer fields than another.
  bool utf8 = true;       // Every byte read before the end was valid UTF-8.
  bool lineEnded = true;  // The last line had a line end (when the input was read whole).
  std::uint64_t bytesAfterText = 0;  // The bytes after a Ctrl-Z that ended the text.
  std::exception_ptr stoppedBy;      // What ended the reading early, if anything.
};

// Reads the text of `file` from `bodyStart` in the format `rules` give, with `parity`
// telling, for each mark of the plan, whether it lies inside quotes. Stores the complete
// lines in `grid` as one reading front to back would have stored them, up to what
// stopped the reading, and sets its column count; the row count and the format are left
// to the caller. `exact`: rows keep their empty last fields.
SegmentedResult LoadSegments(TStringGrid& grid, const InputFile& file, std::uint64_t bodyStart,
                             const ScanRules& rules, bool exact, const LoadPlan& plan,
                             const std::vector<bool>& parity, std::size_t chunk, Progress* progress,
                             MemoryBudget& budget);

// What one stored row costs besides its cells: its header, held twice while the list grows.
constexpr std::size_t kRowCost = 64;
