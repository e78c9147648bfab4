// The undo journal of TEditStringGrid.
#include "grid/UndoJournal.h"

#include <algorithm>
#include <utility>

#include "grid/UEditGrid.h"

namespace {
constexpr int kUndoSlotGrowth = 5;
constexpr TGridRect kNoUndoRect{-1, -1, -1, -1};
}  // namespace

TextHandle TSavedBlock::At(int col, int row) const {
  const auto width = static_cast<std::size_t>(Rect.Right - Rect.Left + 1);
  const auto height = static_cast<std::size_t>(Rect.Bottom - Rect.Top + 1);
  const auto c = static_cast<std::size_t>(col - Rect.Left);
  const auto r = static_cast<std::size_t>(row - Rect.Top);
  return Transposed ? Values[c * height + r] : Values[r * width + c];
}

std::vector<TUndoRec> TUndoStep::Records() const {
  std::vector<TUndoRec> records;
  for (const TSavedBlock& block : Blocks) {
    for (int c = block.Rect.Left; c <= block.Rect.Right; ++c) {
      for (int r = block.Rect.Top; r <= block.Rect.Bottom; ++r) {
        records.push_back({c, r, block.At(c, r)});
      }
    }
  }
  return records;
}

void TUndoStep::Mirror() {
  for (TSavedBlock& block : Blocks) {
    const TGridRect& r = block.Rect;
    block.Rect = {r.Top, r.Left, r.Bottom, r.Right};
    block.Transposed = !block.Transposed;
  }
  std::swap(ColsBefore, RowsBefore);
  Columns = !Columns;
}

std::size_t TUndoStep::MemoryUse() const {
  std::size_t bytes = Texts.bytes();
  for (const TSavedBlock& block : Blocks) bytes += block.Values.size() * sizeof(TextHandle);
  for (const auto& line : Lines) bytes += line.size() * sizeof(TextHandle);
  return bytes;
}

void TUndoStep::Clear() {
  *this = TUndoStep();
}

int TEditStringGrid::NewUndoStep() {
  ReserveUndoSlot();
  return ++FUndoIndex;
}

// Room for the next step first, so that recording it cannot fail once the table changed.
void TEditStringGrid::ReserveUndoSlot() {
  const int next = FUndoIndex + 1;
  if (static_cast<int>(FUndoList.size()) - 1 <= next) {
    FUndoList.resize(static_cast<std::size_t>(next) + kUndoSlotGrowth);
  }
}

// A rectangle goes into the step only once it is whole: a step never holds a part.
void TEditStringGrid::FillStep(TUndoStep& step, const TGridRect& R) {
  if (R.Right < R.Left || R.Bottom < R.Top) return;
  TSavedBlock block;
  block.Rect = R;
  block.Values.reserve(static_cast<std::size_t>(R.Right - R.Left + 1) *
                       static_cast<std::size_t>(R.Bottom - R.Top + 1));
  Store().readBlock(R, block.Values, step.Texts);
  step.Blocks.push_back(std::move(block));
}

void TEditStringGrid::SaveUndo(const TGridRect& R) {
  if (R != FUndoRect) {
    BeginStep(R);
  } else {
    FRedoList.clear();  // The newest step goes on; the cells change all the same.
  }
}

// Built aside and pushed whole, so running out of memory half way leaves no empty step
// (and no rectangle that would make the next edit save nothing).
// What was undone goes first: a big block edit after undoing another holds two copies of
// the block at most, not three.
void TEditStringGrid::BeginStep(const TGridRect& R) {
  FRedoList.clear();
  TUndoStep step;
  FillStep(step, R);
  PushStep(std::move(step));
  FUndoRect = R;
}

// A new edit starts a new branch: what was undone before it cannot come back.
void TEditStringGrid::PushStep(TUndoStep&& step) {
  FUndoList[static_cast<std::size_t>(NewUndoStep())] = std::move(step);
  FRedoList.clear();
}

void TEditStringGrid::BeginUndo(const TGridRect& R) {
  FInUndoBlock = true;
  SaveUndo(R);
}

void TEditStringGrid::AppendUndo(const TGridRect& R) {
  if (FUndoIndex == -1) return;
  FillStep(FUndoList[static_cast<std::size_t>(FUndoIndex)], R);
}

// A line command is a step of its own, and the next edit starts another whatever its
// rectangle: the cells under the last rectangle are other cells now.
void TEditStringGrid::PushLineStep(TUndoStep&& step) {
  PushStep(std::move(step));
  FUndoRect = kNoUndoRect;
}

TUndoStep TEditStringGrid::LineStep(TUndoKind kind, int first, int count, int countBefore) {
  TUndoStep step;
  step.Kind = kind;
  step.First = first;
  step.Count = count;
  step.CountBefore = countBefore;
  return step;
}

// A paste that may grow the table: the next edit is a step of its own, as after a line
// command, even when its rectangle is the same.
void TEditStringGrid::SavePasteUndo(const TGridRect& R) {
  FRedoList.clear();
  TUndoStep step;
  FillStep(step, R);
  step.ColsBefore = ColCount();
  step.RowsBefore = RowCount();
  PushLineStep(std::move(step));
}

void TEditStringGrid::RemoveRows(int first, int count) {
  TUndoStep step = LineStep(TUndoKind::LinesRemoved, first, count, RowCount());
  CaptureLines(step);
  ReserveUndoSlot();
  Store().eraseLines(false, first, count);
  PushLineStep(std::move(step));
  NotifyLinesChanged(first, false);
}

void TEditStringGrid::InsertRows(int first, int count, int countBefore) {
  TUndoStep step = LineStep(TUndoKind::LinesInserted, first, count, countBefore);
  ReserveUndoSlot();
  Store().insertLines(false, first, count);
  PushLineStep(std::move(step));
  NotifyLinesChanged(first, false);
}

void TEditStringGrid::UndoLines(const TUndoStep& step) {
  CellStore& store = Store();
  if (step.Kind == TUndoKind::LinesInserted) {
    store.eraseLines(step.Columns, step.First, step.Count);
  } else {
    store.insertLines(step.Columns, step.First, step.Count);
    for (std::size_t i = 0; i < step.Lines.size(); ++i) {
      const auto& line = step.Lines[i];
      const int at = step.First + static_cast<int>(i);
      for (std::size_t k = 0; k < line.size(); ++k) {
        const int other = static_cast<int>(k);
        if (step.Columns) {
          store.setHandle(at, other, line[k], step.Texts);
        } else {
          store.setHandle(other, at, line[k], step.Texts);
        }
      }
    }
  }
  if (step.Columns) {
    SetColCount(step.CountBefore);
  } else {
    SetRowCount(step.CountBefore);
  }
}

// Lines from `first` on hold other values now, as far as the table reaches.
void TEditStringGrid::NotifyLinesChanged(int first, bool columns) {
  if (columns) {
    NotifyCellsChanged({first, 0, std::max(ColCount(), first + 1) - 1, RowCount() - 1});
  } else {
    NotifyCellsChanged({0, first, ColCount() - 1, std::max(RowCount(), first + 1) - 1});
  }
}

void TEditStringGrid::RestoreBlock(const TSavedBlock& block, const TextPool& texts) {
  CellStore& store = Store();
  const TGridRect& R = block.Rect;
  if (!block.Transposed) {
    store.writeBlock(R, block.Values.data(), texts);
    return;
  }
  for (int c = R.Left; c <= R.Right; ++c) {
    for (int r = R.Top; r <= R.Bottom; ++r) store.setHandle(c, r, block.At(c, r), texts);
  }
}

// The lines a LinesRemoved step puts back: as the table holds them now, every cell the
// store keeps included.
void TEditStringGrid::CaptureLines(TUndoStep& step) {
  const CellStore& store = Store();
  step.Lines.resize(static_cast<std::size_t>(step.Count));
  for (int i = 0; i < step.Count; ++i) {
    auto& line = step.Lines[static_cast<std::size_t>(i)];
    if (step.Columns) {
      const int rows = static_cast<int>(store.rowsHeld());
      for (int r = 0; r < rows; ++r) {
        line.push_back(step.Texts.adopt(store.handle(step.First + i, r), store.pool()));
      }
    } else {
      for (const TextHandle h : store.row(step.First + i)) {
        line.push_back(step.Texts.adopt(h, store.pool()));
      }
    }
  }
}

TUndoStep TEditStringGrid::InverseOf(const TUndoStep& step) {
  if (step.Kind == TUndoKind::Cells) {
    TUndoStep inverse;
    for (const TSavedBlock& block : step.Blocks) FillStep(inverse, block.Rect);
    return inverse;
  }
  // Lines put back are taken out again, and the other way round; either way the count
  // goes back to what it is now.
  const bool removed = step.Kind == TUndoKind::LinesRemoved;
  TUndoStep inverse = LineStep(removed ? TUndoKind::LinesInserted : TUndoKind::LinesRemoved,
                               step.First, step.Count, step.Columns ? ColCount() : RowCount());
  inverse.Columns = step.Columns;
  if (!removed) CaptureLines(inverse);
  return inverse;
}

TUndoStep TEditStringGrid::ApplyStep(TUndoStep& step) {
  // A step that grew the table (a paste from outside) puts the counts back, and the step
  // made from it puts back the ones there are now.
  const int cols = ColCount();
  const int rows = RowCount();
  const int colsBefore = step.ColsBefore;
  const int rowsBefore = step.RowsBefore;
  TUndoStep inverse = TradeStep(step);
  if (colsBefore >= 0) {
    SetColCount(colsBefore);
    inverse.ColsBefore = cols;
  }
  if (rowsBefore >= 0) {
    SetRowCount(rowsBefore);
    inverse.RowsBefore = rows;
  }
  return inverse;
}

TUndoStep TEditStringGrid::TradeStep(TUndoStep& step) {
  if (step.Kind == TUndoKind::Cells && step.Blocks.size() == 1 && !step.Blocks[0].Transposed) {
    // A block edit trades texts with the table in one pass and becomes the step that
    // trades them back: no second copy of the block, however big.
    TSavedBlock& saved = step.Blocks[0];
    TextPool texts;
    {
      UndoBlock block(*this);
      Store().swapBlock(saved.Rect, saved.Values.data(), step.Texts, texts);
    }
    step.Texts.swap(texts);
    NotifyCellsChanged(saved.Rect);
    return std::move(step);
  }
  // Built before any cell changes, so running out of memory changes nothing.
  TUndoStep inverse = InverseOf(step);
  UndoBlock block(*this);
  if (step.Kind == TUndoKind::Cells) {
    for (const TSavedBlock& saved : step.Blocks) RestoreBlock(saved, step.Texts);
    for (const TSavedBlock& saved : step.Blocks) NotifyCellsChanged(saved.Rect);
  } else {
    UndoLines(step);
    NotifyLinesChanged(step.First, step.Columns);
  }
  return inverse;
}

void TEditStringGrid::Undo() {
  if (FUndoIndex == -1) return;
  EndCopy();
  FRedoList.reserve(FRedoList.size() + 1);
  FModified = true;
  TUndoStep& step = FUndoList[static_cast<std::size_t>(FUndoIndex)];
  TUndoStep redo = ApplyStep(step);
  step.Clear();
  --FUndoIndex;
  FRedoList.push_back(std::move(redo));
  // The undone rectangle holds other texts now; editing it again is a new step.
  FUndoRect = kNoUndoRect;
  Store().compactIfWasteful();
  Invalidate();
}

void TEditStringGrid::Redo() {
  if (FRedoList.empty()) return;
  EndCopy();
  ReserveUndoSlot();
  FModified = true;
  TUndoStep undo = ApplyStep(FRedoList.back());
  FRedoList.pop_back();
  FUndoList[static_cast<std::size_t>(NewUndoStep())] = std::move(undo);
  FUndoRect = kNoUndoRect;
  Store().compactIfWasteful();
  Invalidate();
}

std::size_t TEditStringGrid::MemoryUse() const {
  std::size_t bytes = TStringGrid::MemoryUse();
  for (int i = 0; i <= FUndoIndex; ++i) bytes += FUndoList[static_cast<std::size_t>(i)].MemoryUse();
  for (const TUndoStep& step : FRedoList) bytes += step.MemoryUse();
  return bytes;
}

void TEditStringGrid::TableReplaced() {
  for (int i = 0; i <= FUndoIndex; ++i) FUndoList[static_cast<std::size_t>(i)].Clear();
  FUndoIndex = -1;
  FUndoRect = kNoUndoRect;
  FRedoList.clear();
  TStringGrid::TableReplaced();
}

void TEditStringGrid::TableMirrored() {
  for (int i = 0; i <= FUndoIndex; ++i) FUndoList[static_cast<std::size_t>(i)].Mirror();
  for (TUndoStep& step : FRedoList) step.Mirror();
  FUndoRect = {FUndoRect.Top, FUndoRect.Left, FUndoRect.Bottom, FUndoRect.Right};
  TStringGrid::TableMirrored();
}
