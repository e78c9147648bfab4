// Construction, edit mode and text entry of TEditStringGrid.
#include "grid/UEditGrid.h"

#include <algorithm>

namespace {
constexpr int kInitialUndoSlots = 5;
}  // namespace

TEditStringGrid::TEditStringGrid() : FUndoList(kInitialUndoSlots) {
  FEditing = (TStringGrid::Options() & goEditing) != 0;
  Hint = FEditing ? kHintEditing : kHintNotEditing;
}

void TEditStringGrid::SetOptions(TGridOptions V) {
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
  TextRoom room;
  if (CellView(ACol, ARow, room) == Value) {
    TStringGrid::SetEditText(ACol, ARow, Value);
    return;
  }
  if ((Options() & goEditing) && !FInUndoBlock) SaveUndo(Selection());
  FModified = true;
  const TGridRect sel = Selection();
  if (sel.Top == sel.Bottom && sel.Left == sel.Right) {
    TStringGrid::SetEditText(ACol, ARow, Value);
  } else {
    FillSelection(Value);
  }
}

void TEditStringGrid::FillSelection(const std::string& Value) {
  const TGridRect sel = Selection();
  UndoBlock block(*this);
  BeginUndo(sel);
  FModified = true;
  SetEditTextBlock(sel, Value);
}

void TEditStringGrid::ChangeRowCount(int Value) {
  if (Value != RowCount()) SetRowCount(Value);
}
