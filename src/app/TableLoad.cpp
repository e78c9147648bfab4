#include "app/TableLoad.h"

#include <memory>

#include "app/TableFiles.h"
#include "platform/FileIO.h"
#include "platform/MemoryBudget.h"

namespace {

// The table a load reads into; it hears when the reading has begun, that is when the
// file is open.
class TableBeingRead final : public TStringGrid {
 public:
  void TableReplaced() override { Begun = true; }
  bool Begun = false;
};

}  // namespace

LoadResult LoadTable(TStringGrid& grid, const std::string& fileName, Progress* progress) {
  LoadResult result;
  // On the heap: it may be big, and it goes when this call ends.
  const auto read = std::make_unique<TableBeingRead>();
  try {
    // Both tables are held until the new one is in place, so the bound counts both.
    const HeldMemory held(grid.MemoryUse());
    const LoadEnd end = LoadGrid(*read, fileName, progress);
    // What follows the end of the text is lost on a save: the table is only part of the file.
    if (end.BytesAfterText > 0) {
      const int lines = read->RowCount();
      result.StoppedBy = std::make_exception_ptr(ETextEnded(
          "A Ctrl-Z byte ends the text of this file after " + std::to_string(lines) +
          (lines == 1 ? " line" : " lines") + "; the " + std::to_string(end.BytesAfterText) +
          (end.BytesAfterText == 1 ? " byte" : " bytes") + " after it were not loaded"));
    }
  } catch (const ETooLittleMemory&) {
    throw;
  } catch (const ETableTooLarge&) {
    result.StoppedBy = std::current_exception();
  } catch (const EInOutError&) {
    if (!read->Begun) throw;  // The file could not be opened.
    result.StoppedBy = std::current_exception();
  }
  result.LinesRead = read->RowCount();
  grid.TakeTable(*read);
  return result;
}
