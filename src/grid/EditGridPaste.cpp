// Pasting values from another program into TEditStringGrid as one block.
#include <algorithm>
#include <cstdint>
#include <string>

#include "basegrid/FieldText.h"
#include "grid/UEditGrid.h"
#include "platform/MemoryBudget.h"

namespace {

// What one row costs besides its cells.
constexpr std::uint64_t kRowHeaderCost = 64;

// Leaves out what the table's format cannot hold, as typing does.
std::size_t dropUnheld(std::string& value, const TableFormat& format) {
  const std::size_t before = value.size();
  // What the format cannot hold is ASCII, so it can go byte by byte in any encoding.
  std::erase_if(value, [&](char c) { return !FormatHolds(static_cast<unsigned char>(c), format); });
  return before - value.size();
}

}  // namespace

bool TEditStringGrid::PasteFromOutside() {
  if (!OnOutsideText) return false;
  PastedTable table;
  if (!OnOutsideText(table)) return false;
  HideEditor();
  PasteTable(table);
  return true;
}

void TEditStringGrid::PasteTable(const PastedTable& table) {
  HideEditor();
  std::size_t widest = 0;
  for (const auto& row : table.Rows) widest = std::max(widest, row.size());
  std::size_t dropped = table.Dropped;
  if (table.Rows.empty() || widest == 0) {
    if (dropped != 0) MessageBeep(MB_ICONWARNING);
    return;
  }
  const int left = Col();
  const int top = Row();
  // The block is cut where the grid ends; what lies beyond is not pasted.
  const std::int64_t wantRight = left + static_cast<std::int64_t>(widest) - 1;
  const std::int64_t wantBottom = top + static_cast<std::int64_t>(table.Rows.size()) - 1;
  const TGridRect rect{left, top,
                       static_cast<int>(std::min<std::int64_t>(wantRight, kMaxGridIndex - 1)),
                       static_cast<int>(std::min<std::int64_t>(wantBottom, kMaxGridIndex - 1))};
  // A short text can stand for a huge block (tabs and line ends alone): the block's
  // handles, the rows it adds and its texts must fit before anything changes.
  const auto blockCells = static_cast<std::uint64_t>(rect.Right - rect.Left + 1) *
                          static_cast<std::uint64_t>(rect.Bottom - rect.Top + 1);
  std::uint64_t texts = 0;
  for (const auto& row : table.Rows) {
    for (const auto& value : row) texts += value.size();
  }
  const auto newRows = static_cast<std::uint64_t>(std::max(0, rect.Bottom + 1 - RowCount()));
  MemoryBudget budget;
  if (!budget.Allows(MemoryUse() + blockCells * sizeof(TextHandle) + newRows * kRowHeaderCost +
                     texts)) {
    MessageDlg(
        "The pasted text would make the table larger than this computer's memory allows; "
        "nothing was pasted.",
        TMsgDlgType::mtError, TMsgDlgButtons::mbOK);
    return;
  }
  SavePasteUndo(rect);
  FModified = true;
  if (rect.Right >= ColCount()) SetColCount(rect.Right + 1);
  if (rect.Bottom >= RowCount()) SetRowCount(rect.Bottom + 1);
  // Written straight into the store and repainted once: a paste of many thousand lines
  // must not repaint cell by cell.
  CellStore& store = Store();
  const TableFormat& format = Format();
  std::string value;
  TextRoom room;
  for (int r = rect.Top; r <= rect.Bottom; ++r) {
    const auto& row = table.Rows[static_cast<std::size_t>(r - top)];
    for (int c = rect.Left; c <= rect.Right; ++c) {
      const auto at = static_cast<std::size_t>(c - left);
      // Short rows leave the rest of the block empty: the block pastes as a rectangle.
      value.assign(at < row.size() ? row[at] : std::string());
      dropped += dropUnheld(value, format);
      const std::string field = FieldForValue(value, store.get(c, r, room), format);
      store.setHandle(c, r, field.empty() ? TextPool::kEmpty : store.addText(field), store.pool());
    }
  }
  store.compactIfWasteful();
  NotifyCellsChanged(rect);
  Invalidate();
  if (dropped != 0) MessageBeep(MB_ICONWARNING);
  if (rect.Right < wantRight || rect.Bottom < wantBottom) {
    MessageDlg("The pasted text has more " +
                   std::string(rect.Bottom < wantBottom ? "lines" : "columns") +
                   " than the grid can hold (" + std::to_string(kMaxGridIndex) +
                   "); only the part that fits was pasted.",
               TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK);
  }
}
