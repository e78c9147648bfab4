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
    LoadGrid(*read, fileName, progress);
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
