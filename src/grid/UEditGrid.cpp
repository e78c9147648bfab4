// Construction, edit mode, text entry and the undo journal of TEditStringGrid.
#include "grid/UEditGrid.h"

#include <algorithm>

namespace {
constexpr int kInitialUndoSlots = 5;
constexpr int kUndoSlotGrowth = 5;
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
  if (CellView(ACol, ARow) == Value) {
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

// ---- Undo journal -------------------------------------------------------------------

int TEditStringGrid::NewUndoStep() {
  ++FUndoIndex;
  if (static_cast<int>(FUndoList.size()) - 1 <= FUndoIndex) {
    FUndoList.resize(static_cast<std::size_t>(FUndoIndex) + kUndoSlotGrowth);
  }
  return FUndoIndex;
}

void TEditStringGrid::FillStep(TUndoStep& step, const TGridRect& R) {
  const auto width = static_cast<std::size_t>(std::max(R.Right - R.Left + 1, 0));
  const auto height = static_cast<std::size_t>(std::max(R.Bottom - R.Top + 1, 0));
  step.Records.reserve(step.Records.size() + width * height);
  const CellStore& store = Store();
  for (int c = R.Left; c <= R.Right; ++c) {
    for (int r = R.Top; r <= R.Bottom; ++r) {
      step.Records.push_back({c, r, step.Texts.adopt(store.handle(c, r), store.pool())});
    }
  }
}

void TEditStringGrid::SaveUndo(const TGridRect& R) {
  if (R != FUndoRect) BeginStep(R);
}

void TEditStringGrid::BeginStep(const TGridRect& R) {
  FUndoRect = R;
  FillStep(FUndoList[static_cast<std::size_t>(NewUndoStep())], R);
}

void TEditStringGrid::BeginUndo(const TGridRect& R) {
  FInUndoBlock = true;
  SaveUndo(R);
}

void TEditStringGrid::AppendUndo(const TGridRect& R) {
  if (FUndoIndex == -1) return;
  FillStep(FUndoList[static_cast<std::size_t>(FUndoIndex)], R);
}

void TEditStringGrid::Undo() {
  if (FUndoIndex == -1) return;
  EndCopy();
  FModified = true;
  {
    UndoBlock block(*this);
    TUndoStep& step = FUndoList[static_cast<std::size_t>(FUndoIndex)];
    CellStore& store = Store();
    for (const TUndoRec& rec : step.Records) {
      store.setHandle(rec.CellCol, rec.CellRow, rec.CellValue, step.Texts);
    }
    step.Clear();
    --FUndoIndex;
  }
  Store().compactIfWasteful();
  Invalidate();
}
