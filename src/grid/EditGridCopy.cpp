// Block copy and move of TEditStringGrid, and the placement of the destination block.
#include <algorithm>

#include "grid/UEditGrid.h"

// ---- Copy mode ----------------------------------------------------------------------

void TEditStringGrid::BeginCopy(bool AMove) {
  // Source and target both start as the current selection, so the target outline sits on the
  // source until the user places it elsewhere; Invalidate makes Paint draw the new outline.
  FSourceBlock = Selection();
  FTargetBlock = Selection();
  FCopyMode = true;
  DoSetBlock();
  FMoveBlock = AMove;
  Invalidate();
}

void TEditStringGrid::DoSetBlock() {
  // The hint tells the user whether the grid can take a paste: copy-mode help when goEditing is
  // set, otherwise the not-editing text.
  Hint = (Options() & goEditing) ? kHintCopyMode : kHintNotEditing;
  if (OnSetBlock) OnSetBlock(this);
}

void TEditStringGrid::EndCopy() {
  FCopyMode = false;
  // The selection collapses to the current cell, so no block stays selected once copy mode is
  // left.
  SetSelection({Col(), Row(), Col(), Row()});
  SetHintOutsideCopy();
  if (OnReleaseBlock) OnReleaseBlock(this);
}

void TEditStringGrid::PasteBlockAs(bool move) {
  const TGridRect src = FSourceBlock;
  const TGridRect dst = FTargetBlock;
  // Blocks are compared by top-left corner only: a target clipped to a different size at the same
  // corner is still refused.
  if (src.Left == dst.Left && src.Top == dst.Top) {
    MessageDlg("Cannot copy block onto itself.", TMsgDlgType::mtError, TMsgDlgButtons::mbOK);
    return;
  }
  {
    // The scope ends the undo step before compaction and the change notifications run.
    UndoBlock block(*this);
    if (move && dst == FUndoRect) {
      // The newest step was saved before an earlier edit of this block; the source's
      // texts appended to it would be from after that edit, and its undo would lose
      // them. A step of its own keeps every record from before this paste.
      BeginStep(dst);
    } else {
      BeginUndo(dst);
    }
    // A move also empties the source cells, so their texts are recorded in the same undo step.
    if (move) AppendUndo(src);
    FModified = true;
    // With an OnSetEditText handler set, or blocks that fail CanCopyAsBlock, cells are written one
    // at a time through StoreEditText instead of the store's block copy.
    if (!OnSetEditText && CanCopyAsBlock(src, dst)) {
      Store().copyBlock(src, dst, move);
    } else {
      PasteCellByCell(src, dst, move);
    }
  }
  Store().compactIfWasteful();
  NotifyCellsChanged(dst);
  if (move) NotifyCellsChanged(src);
  if (move) {
    EndCopy();
  } else {
    // After a copy the target becomes the source, so the next paste copies from where this one
    // wrote.
    FSourceBlock = FTargetBlock;
  }
  Invalidate();
}

// Blocks of one size inside the store; a destination cut short by the grid's counts is
// written cell by cell, anchored the way the paste's directions anchor it.
bool TEditStringGrid::CanCopyAsBlock(const TGridRect& src, const TGridRect& dst) {
  // A rectangle is usable when it is non-empty, starts at index 0 or later and ends below
  // kMaxGridIndex. For example, source columns 2..4 against a target clipped to 5..6 differ in
  // width, so the paste goes cell by cell.
  const auto inside = [](const TGridRect& r) {
    return r.Left >= 0 && r.Top >= 0 && r.Right < kMaxGridIndex && r.Bottom < kMaxGridIndex &&
           r.Left <= r.Right && r.Top <= r.Bottom;
  };
  return inside(src) && inside(dst) && src.Right - src.Left == dst.Right - dst.Left &&
         src.Bottom - src.Top == dst.Bottom - dst.Top;
}

void TEditStringGrid::PasteCellByCell(const TGridRect& src, const TGridRect& dst, bool move) {
  // Directions that read every source cell before a write reaches it.
  const bool colsUp = src.Left > dst.Left;
  const bool rowsUp = src.Top > dst.Top;
  const CellStore& store = Store();
  // Example of moving source columns 1..3 to 2..4: colsUp is false, so the loop goes 3→4, 2→3,
  // 1→2, and each source cell is read before it is overwritten or emptied, leaving column 1 empty.
  for (int i = 0; i <= src.Right - src.Left; ++i) {
    const int sc = colsUp ? src.Left + i : src.Right - i;
    const int dc = colsUp ? dst.Left + i : dst.Right - i;
    for (int j = 0; j <= src.Bottom - src.Top; ++j) {
      const int sr = rowsUp ? src.Top + j : src.Bottom - j;
      const int dr = rowsUp ? dst.Top + j : dst.Bottom - j;
      StoreEditText(dc, dr, store.handle(sc, sr), store.pool());
      if (move) StoreEditText(sc, sr, TextPool::kEmpty, store.pool());
    }
  }
}

void TEditStringGrid::Paint(Canvas& canvas) {
  TStringGrid::Paint(canvas);
  if (!FCopyMode) return;
  canvas.Brush.Style = TBrushStyle::bsClear;
  canvas.Pen.Style = TPenStyle::psSolid;
  canvas.Pen.Width = 3;
  // Only cells on screen can have an outline, so only those are visited.
  const TGridRect visible = VisibleCells();
  const auto outline = [&](int c, int r) {
    const TRect rect = CellRect(c, r);
    if (rect.Left != rect.Right) canvas.Rectangle(rect);
  };
  const auto forRange = [](int from, int to, int fixed, int first, int last, auto&& f) {
    for (int i = std::max(from, 0); i <= to && i < fixed; ++i) f(i);
    for (int i = std::max(from, first); i <= std::min(to, last); ++i) f(i);
  };
  forRange(FSourceBlock.Left, FSourceBlock.Right, FixedCols(), visible.Left, visible.Right,
           [&](int c) {
             forRange(FSourceBlock.Top, FSourceBlock.Bottom, FixedRows(), visible.Top,
                      visible.Bottom, [&](int r) { outline(c, r); });
           });
}

void TEditStringGrid::KeyPress(TKeyChar& Key) {
  if (FCopyMode) {
    // Every key is cleared so the base grid never edits during copy mode; all but two key codes
    // also beep.
    if (Key != 3 && Key != 22) MessageBeep(MB_ICONWARNING);
    Key = 0;
    return;
  }
  if (Key != 0) TStringGrid::KeyPress(Key);
}

// ---- Destination placement ----------------------------------------------------------

bool TEditStringGrid::SelectCell(int ACol, int ARow) {
  // During a mouse drag, or outside copy mode, selection works as in the base grid.
  if (FMouseDown || !FCopyMode) return TStringGrid::SelectCell(ACol, ARow);
  if (ACol < FixedCols() || ARow < FixedRows()) return false;
  // The target is placed around the chosen cell, selected and scrolled into view, and the base
  // grid then selects the target's top-left cell.
  PlaceTarget(ACol, ARow);
  SetSelection(FTargetBlock);
  ScrollTargetIntoView();
  const TGridRect sel = Selection();
  return TStringGrid::SelectCell(sel.Left, sel.Top);
}

void TEditStringGrid::PlaceTarget(int ACol, int ARow) {
  const int W = FSourceBlock.Right - FSourceBlock.Left;
  const int H = FSourceBlock.Bottom - FSourceBlock.Top;
  TGridRect& t = FTargetBlock;
  // By mouse, the cell is the target's top-left and the width is capped at the scrolling columns.
  // Example: width 3, ColCount 10, ACol 9 gives Left 7, Right 9.
  if (FByMouse) {
    const int w = std::min(W + 1, ColCount() - FixedCols());
    const int h = std::min(H + 1, RowCount() - FixedRows());
    t.Left = ACol;
    if (t.Left + w > ColCount()) t.Left = ColCount() - w;
    t.Right = t.Left + w - 1;
    t.Top = ARow;
    if (t.Top + h > RowCount()) t.Top = RowCount() - h;
    t.Bottom = t.Top + h - 1;
    return;
  }
  // By keyboard, the cell is the target's bottom-right. Example: width 3, ACol 5 gives Left 3,
  // Right 5; near the fixed columns Left is clamped and the block extends rightwards instead.
  t.Left = std::max(ACol - W, FixedCols());
  t.Top = std::max(ARow - H, FixedRows());
  t.Right = t.Left + W;
  if (t.Right > ColCount() - 1) {
    t.Right = ColCount() - 1;
    // A source wider than the whole grid (after its counts shrank) stops at column 0.
    t.Left = std::max(t.Right - W, 0);
  }
  t.Bottom = t.Top + H;
  if (t.Bottom > RowCount() - 1) {
    t.Bottom = RowCount() - 1;
    t.Top = std::max(t.Bottom - H, 0);
  }
}

void TEditStringGrid::ScrollTargetIntoView() {
  const TGridRect& t = FTargetBlock;
  // The grid scrolls only when the whole target fits on screen; a larger target leaves the view
  // where it is.
  if (VisibleColCount() > t.Right - t.Left) {
    if (t.Left < LeftCol()) SetLeftCol(t.Left);
    if (t.Right >= LeftCol() + VisibleColCount()) SetLeftCol(t.Right - VisibleColCount() + 1);
  }
  if (VisibleRowCount() > t.Bottom - t.Top) {
    if (t.Top < TopRow()) SetTopRow(t.Top);
    if (t.Bottom >= TopRow() + VisibleRowCount()) SetTopRow(t.Bottom - VisibleRowCount() + 1);
  }
}

void TEditStringGrid::Click() {
  if (FCopyMode) {
    SetSelection(FTargetBlock);
  } else {
    TStringGrid::Click();
  }
}

void TEditStringGrid::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (Button == TMouseButton::mbLeft) {
    FByMouse = true;
    SetGridState(TGridState::gsSelecting);
    // Editing is switched off while the button is down, so a click selects cells without opening
    // the cell editor; MouseUp restores it when FEditing is set.
    TStringGrid::SetOptions(Options() & ~goEditing);
    FMouseDownCell = MouseCoord(X, Y);
    FMouseDown = true;
  }
  TStringGrid::MouseDown(Button, Shift, X, Y);
}

void TEditStringGrid::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  const bool left = Button == TMouseButton::mbLeft;
  const bool selecting = GridState() == TGridState::gsSelecting;
  // A column's edge was dragged: no cell was meant, so no destination is placed.
  const bool sizing = GridState() == TGridState::gsColSizing;
  // All of the state is read before the base MouseUp runs, because that call ends the selecting
  // state.
  const TGridRect dragged = Selection();
  const TGridCoord release = CellUnderMouse(X, Y);
  const bool otherSize = dragged.Right - dragged.Left != FSourceBlock.Right - FSourceBlock.Left ||
                         dragged.Bottom - dragged.Top != FSourceBlock.Bottom - FSourceBlock.Top;
  const bool oneCell = dragged.Left == dragged.Right && dragged.Top == dragged.Bottom;
  const bool realDrag = selecting && release != FMouseDownCell && !oneCell;
  const bool askDue = left && FCopyMode && realDrag && otherSize;

  TStringGrid::MouseUp(Button, Shift, X, Y);
  if (!left) return;
  FMouseDown = false;
  if (FEditing) TStringGrid::SetOptions(Options() | goEditing);
  if (!FCopyMode || sizing) return;

  // A real drag of a block whose size differs from the source asks the user: Yes leaves copy mode
  // and keeps the dragged selection, No places the target at the release cell.
  if (askDue) {
    if (MessageDlg("You have selected a different sized block.\r Do you want to invalidate the "
                   "previous selection?",
                   TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbYesNo) == mrYes) {
      EndCopy();
      SetSelection(dragged);
      Invalidate();
    } else {
      SelectCell(release.X, release.Y);
    }
    return;
  }
  if (realDrag) {
    SelectCell(dragged.Left, dragged.Top);
  } else {
    // A plain click places the target at the larger of the press and release coordinates on each
    // axis.
    SelectCell(std::max(FMouseDownCell.X, release.X), std::max(FMouseDownCell.Y, release.Y));
  }
}
