// Construction, edit mode and text entry of TEditStringGrid.
#include "grid/UEditGrid.h"

#include <algorithm>

namespace {
// Slots made at construction; ReserveUndoSlot resizes the list before a step would not fit.
constexpr int kInitialUndoSlots = 5;
}  // namespace

TEditStringGrid::TEditStringGrid() : FUndoList(kInitialUndoSlots) {
  FEditing = (TStringGrid::Options() & goEditing) != 0;
  Hint = FEditing ? kHintEditing : kHintNotEditing;
}

void TEditStringGrid::SetOptions(TGridOptions V) {
  // Read before the base setter changes the options: only an off-to-on switch ends copy mode.
  const bool switchingOn = !(TStringGrid::Options() & goEditing) && (V & goEditing);
  TStringGrid::SetOptions(V);
  if (switchingOn) EndCopy();
  FEditing = (TStringGrid::Options() & goEditing) != 0;
}

void TEditStringGrid::SetHintOutsideCopy() {
  Hint = (Options() & goEditing) ? kHintEditing : kHintNotEditing;
}

// ---- Text entry ---------------------------------------------------------------------

void TEditStringGrid::SetEditText(int ACol, int ARow, const std::string& Value) {
  const TGridRect sel = Selection();
  // When every cell the text would reach already holds it, no undo step is saved and Modified
  // stays as it is.
  if (BlockHolds(sel, ACol, ARow, Value)) {
    TStringGrid::SetEditText(ACol, ARow, Value);
    return;
  }
  // Skipped while a compound edit or undo runs, whose step its caller already began.
  if ((Options() & goEditing) && !FInUndoBlock) SaveUndo(sel);
  FModified = true;
  if (sel.Top == sel.Bottom && sel.Left == sel.Right) {
    TStringGrid::SetEditText(ACol, ARow, Value);
  } else {
    // A selected block takes the text in every cell, saved as one undo step.
    FillSelection(Value);
  }
}

// Whether writing Value would change nothing: the edited cell holds it, and so does every
// cell of a selected block the text would fill.
bool TEditStringGrid::BlockHolds(const TGridRect& sel, int ACol, int ARow,
                                 std::string_view Value) const {
  TextRoom room;
  if (CellView(ACol, ARow, room) != Value) return false;
  if (sel.Top == sel.Bottom && sel.Left == sel.Right) return true;
  for (int r = sel.Top; r <= sel.Bottom; ++r) {
    for (int c = sel.Left; c <= sel.Right; ++c) {
      if (CellView(c, r, room) != Value) return false;
    }
  }
  return true;
}

void TEditStringGrid::FillSelection(const std::string& Value) {
  const TGridRect sel = Selection();
  // FInUndoBlock stays set during the write and is cleared when block leaves scope, also if the
  // write throws.
  UndoBlock block(*this);
  BeginUndo(sel);
  FModified = true;
  SetEditTextBlock(sel, Value);
}

void TEditStringGrid::ChangeRowCount(int Value) {
  // The base setter is called only when the count changes.
  if (Value != RowCount()) SetRowCount(Value);
}
