// The undo journal's records and steps: cell snapshots for block edits, whole lines for
// line commands.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "basegrid/GridTypes.h"
#include "basegrid/TextPool.h"
#include "platform/BigMemory.h"

// One saved cell. The text is a handle into the pool of the step that holds the record.
struct TUndoRec {
  std::int32_t CellCol = 0;
  std::int32_t CellRow = 0;
  TextHandle CellValue = TextPool::kEmpty;
};

enum class TUndoKind {
  Cells,          // Records of cells to write back.
  LinesRemoved,   // Lines to put back, moving the ones after them on.
  LinesInserted,  // Lines to take out again.
};

// The texts a rectangle held, row by row; once the table has been rotated since, they
// are column by column over the mirrored rectangle.
struct TSavedBlock {
  TGridRect Rect;
  std::pmr::vector<TextHandle> Values{bigMemory()};
  bool Transposed = false;

  TextHandle At(int col, int row) const;
};

// One undo step: what a command changed, and the texts it needs.
struct TUndoStep {
  TUndoKind Kind = TUndoKind::Cells;
  std::vector<TSavedBlock> Blocks;  // Cell steps: written back in this order.
  TextPool Texts;
  // A cell step that grew the table (a paste from outside) shrinks it back to these.
  int ColsBefore = -1;
  int RowsBefore = -1;

  // Line steps. Lines are rows, or columns once the table has been rotated since.
  bool Columns = false;
  int First = 0;
  int Count = 0;
  int CountBefore = 0;                         // Row (or column) count before the command.
  std::vector<std::vector<TextHandle>> Lines;  // The removed lines' cells, in Texts.

  bool empty() const { return Kind == TUndoKind::Cells ? Blocks.empty() : Count == 0; }
  // The saved cells, each rectangle column by column and top to bottom.
  std::vector<TUndoRec> Records() const;
  std::string Value(const TUndoRec& rec) const {
    TextRoom room;
    return std::string(Texts.view(rec.CellValue, room));
  }
  // Follows the table's rotation: cell (c, r) is now (r, c), rows are now columns.
  void Mirror();
  void Clear();
  // Bytes the step's texts and saved handles take.
  std::size_t MemoryUse() const;
};
