// Keyboard, mouse and cell-editor handling of TStringGrid.
#include <algorithm>
#include <cstdint>
#include <string>

#include "basegrid/FieldText.h"
#include "basegrid/StringGrid.h"
#include "basegrid/TextCodec.h"
#include "platform/Dialogs.h"

// ---- Keyboard -----------------------------------------------------------------------

TGridCoord TStringGrid::NavigationTarget(TKey key, TShiftState shift) const {
  // Starts from the current cell and moves it by the key; any key not listed leaves it there, and
  // the clamp at the end brings every result back into the scrollable cells.
  TGridCoord t = current_;
  const bool ctrl = shift & ssCtrl;
  switch (key) {
    case VK_LEFT:
      --t.X;
      break;
    case VK_RIGHT:
      ++t.X;
      break;
    case VK_UP:
      --t.Y;
      break;
    case VK_DOWN:
      ++t.Y;
      break;
    case VK_PRIOR:
      // Page Up and Page Down move by a screenful of rows, but at least one, so that they still
      // move when no whole row fits on screen.
      t.Y -= std::max(VisibleRowCount(), 1);
      break;
    case VK_NEXT:
      t.Y += std::max(VisibleRowCount(), 1);
      break;
    case VK_HOME:
      // Home goes to the first scrollable column of the row; Ctrl+Home also goes to the first
      // scrollable row.
      t.X = fixedCols_;
      if (ctrl) t.Y = fixedRows_;
      break;
    case VK_END:
      t.X = colCount_ - 1;
      if (ctrl) t.Y = rowCount_ - 1;
      break;
    case VK_TAB:
      if (shift & ssShift) {
        // Shift+Tab before the first scrollable column wraps to the last column of the row above.
        // On the first scrollable row the clamp keeps the row, so the target is the last column of
        // that same row.
        if (--t.X < fixedCols_) t = {colCount_ - 1, t.Y - 1};
      } else if (++t.X >= colCount_) {
        // Tab past the last column wraps to the first scrollable column of the next row. Example:
        // with 5 columns and 1 fixed, Tab at (4,2) gives (1,3); on the last row the clamp keeps
        // the row.
        t = {fixedCols_, t.Y + 1};
      }
      break;
    default:
      break;
  }
  // Fixed columns and rows are never a navigation target, and moves past an edge stop at it.
  t.X = std::clamp(t.X, fixedCols_, colCount_ - 1);
  t.Y = std::clamp(t.Y, fixedRows_, rowCount_ - 1);
  return t;
}

bool TStringGrid::IsWholeLinesKey(TKey key, TShiftState shift) {
  // Only Shift, Ctrl and Alt count, and exactly one of Shift or Ctrl must be held.
  // Ctrl+Shift+Space or Alt+Ctrl+A therefore do not match.
  const TShiftState mods = shift & (ssShift | ssCtrl | ssAlt);
  return (key == VK_SPACE && (mods == ssShift || mods == ssCtrl)) ||
         (key == VK_A && mods == ssCtrl);
}

void TStringGrid::SelectWholeLines(WholeLines lines) {
  TGridRect rect = Selection();
  TGridCoord cell = current_;
  // Rows and Table widen the selection to every scrollable column, and Columns and Table to every
  // scrollable row. The current cell moves to the first line on each widened axis, so it stays a
  // corner. Example: 5 columns, 1 fixed, selection (2,4)-(3,6) with current (3,6); Rows gives
  // (1,4)-(4,6) with current (1,6).
  if (lines != WholeLines::Columns) {
    rect.Left = fixedCols_;
    rect.Right = colCount_ - 1;
    cell.X = fixedCols_;
  }
  if (lines != WholeLines::Rows) {
    rect.Top = fixedRows_;
    rect.Bottom = rowCount_ - 1;
    cell.Y = fixedRows_;
  }
  SelectBlockFrom(rect, cell);
}

void TStringGrid::SelectBlockFrom(const TGridRect& rect, TGridCoord cell) {
  // SelectCell is asked only when the current cell moves; a veto leaves the selection and the
  // editor as they were.
  if (cell != current_ && !SelectCell(cell.X, cell.Y)) return;
  // The editor is closed, writing its text, only if the current cell moves.
  if (cell != current_) HideEditor();
  // Both the old and the new selection are repainted, so cells that leave it lose their highlight.
  const TGridRect before = Selection();
  current_ = cell;
  // On each axis the anchor takes the side of rect that cell is not on. Example: rect (1,4)-(4,6)
  // with cell (1,6) gives anchor (4,4).
  anchor_ = {cell.X == rect.Left ? rect.Right : rect.Left,
             cell.Y == rect.Top ? rect.Bottom : rect.Top};
  InvalidateRect(before);
  InvalidateRect(Selection());
  ScrollIntoView(current_);
}

void TStringGrid::SelectFromFixedCell(TGridCoord cell, bool extend) {
  const bool inFixedRow = cell.Y < fixedRows_;
  const bool inFixedCol = cell.X < fixedCols_;
  if (inFixedRow && inFixedCol) {
    SelectWholeLines(WholeLines::Table);
  } else if (inFixedRow) {
    // Shift extends the columns from the anchor's column to the pressed one.
    const int from = extend ? anchor_.X : cell.X;
    // Example: with the anchor in column 2, a Shift press on the header of column 4 selects
    // columns 2..4 from the first scrollable row to the last, current cell at the top of column 4.
    SelectBlockFrom({std::min(from, cell.X), fixedRows_, std::max(from, cell.X), rowCount_ - 1},
                    {cell.X, fixedRows_});
  } else {
    const int from = extend ? anchor_.Y : cell.Y;
    SelectBlockFrom({fixedCols_, std::min(from, cell.Y), colCount_ - 1, std::max(from, cell.Y)},
                    {fixedCols_, cell.Y});
  }
}

void TStringGrid::KeyDown(TKey& Key, TShiftState Shift) {
  // Whole-line keys are consumed by setting Key to 0 even when CanSelectWholeLines refuses, so
  // they never go on to navigation.
  if (IsWholeLinesKey(Key, Shift)) {
    if (CanSelectWholeLines()) {
      SelectWholeLines(Key == VK_A              ? WholeLines::Table
                       : (Shift & ssShift) != 0 ? WholeLines::Rows
                                                : WholeLines::Columns);
    }
    Key = 0;
    return;
  }
  switch (Key) {
    case VK_F2:
      ShowEditor();
      return;
    case VK_ESCAPE:
      HideEditor();
      return;
    case VK_TAB:
      // Tab navigates only with goTabs and without Alt; otherwise it returns with Key unchanged.
      if (!(options_ & goTabs) || (Shift & ssAlt)) return;
      break;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_HOME:
    case VK_END:
      break;
    default:
      return;
  }
  const TGridCoord target = NavigationTarget(Key, Shift);
  // A key that cannot move the cell, such as Right in the last column, neither asks SelectCell nor
  // fires Click.
  if (target == current_) return;
  // Tab never extends the selection, even with Shift, because Shift+Tab moves backwards.
  const bool extend = (Shift & ssShift) && (options_ & goRangeSelect) && Key != VK_TAB;
  FocusCell(target.X, target.Y, extend);
  Click();
}

void TStringGrid::KeyUp(TKey&, TShiftState) {}

void TStringGrid::KeyPress(TKeyChar& Key) {
  // With editing on, Enter toggles the editor; closing it writes its text through SetEditText.
  if (Key == '\r' && (options_ & goEditing)) {
    if (editor_.Open) {
      HideEditor();
    } else {
      ShowEditor();
    }
  }
}

void TStringGrid::CharInput(TKeyChar ch) {
  // With editing on, backspace and every character from 32 up go to the editor, opening it if
  // needed. Control characters such as Enter go to KeyPress.
  if ((options_ & goEditing) && (ch == '\b' || ch >= 32)) {
    EditorTypeChar(ch);
    return;
  }
  TKeyChar key = ch;
  KeyPress(key);
}

// ---- Cell editor --------------------------------------------------------------------

void TStringGrid::ShowEditor() {
  if (!(options_ & goEditing) || editor_.Open) return;
  TextRoom room;
  // The editor starts from the cell's value as FieldValue reads it under the current format, not
  // from the cell's raw bytes, and with nothing selected.
  editor_ = {true, current_, FieldValue(store_.get(current_.X, current_.Y, room), format_), false};
  NotifyEditor();
}

void TStringGrid::HideEditor() {
  if (!editor_.Open) return;
  const TGridCoord cell = editor_.Cell;
  const std::string field = FieldOfEditor(editor_.Text);
  SetEditText(cell.X, cell.Y, field);
  // Open is cleared only after SetEditText, so an override of the hook still sees the editor open.
  editor_.Open = false;
  NotifyEditor();
}

void TStringGrid::DiscardEditor() {
  // Each change was already written by EditorTextChanged or EditorTypeChar, so discarding only
  // closes the editor.
  if (!editor_.Open) return;
  editor_.Open = false;
  NotifyEditor();
}

void TStringGrid::EditorTextChanged(const std::string& typed) {
  if (!editor_.Open) return;
  std::string text = typed;
  // What the format cannot hold is ASCII, so it can go byte by byte in any encoding.
  std::erase_if(text, [&](char c) { return !FormatHolds(static_cast<unsigned char>(c), format_); });
  // One beep for any number of removed bytes; what remains is still taken.
  if (text.size() != typed.size()) MessageBeep(MB_ICONWARNING);
  if (text == editor_.Text) return;
  editor_.Text = text;
  editor_.AllSelected = false;
  const TGridCoord cell = editor_.Cell;
  // Each change is written to the cell at once, so the cell follows the typing.
  SetEditText(cell.X, cell.Y, FieldOfEditor(text));
}

void TStringGrid::EditorTypeChar(TKeyChar ch) {
  std::string added;
  // Backspace needs no check. Any other character must be one the format holds and one the
  // encoding can write; otherwise a beep, and the editor is not opened.
  if (ch != '\b' && (!FormatHolds(ch, format_) || !AppendChar(added, ch, format_.Encoding))) {
    MessageBeep(MB_ICONWARNING);
    return;
  }
  if (!editor_.Open) {
    TextRoom room;
    // Typing with the editor closed opens it with AllSelected set, so that this first character
    // replaces the cell's whole text.
    editor_ = {true, current_, FieldValue(store_.get(current_.X, current_.Y, room), format_), true};
  }
  // While AllSelected, the text restarts empty. Example: with cell text "abc", typing 'x' gives
  // "x", and backspace gives "".
  std::string text = editor_.AllSelected ? std::string() : editor_.Text;
  if (ch == '\b') {
    if (!editor_.AllSelected) DropLastChar(text, format_.Encoding);
  } else {
    text += added;
  }
  const bool changed = text != editor_.Text;
  editor_.Text = text;
  editor_.AllSelected = false;
  NotifyEditor();
  // The view hears of every keystroke, because the editor may have just opened or lost its
  // selection. The cell is written only when the text really changed.
  if (changed) SetEditText(editor_.Cell.X, editor_.Cell.Y, FieldOfEditor(text));
}

std::string TStringGrid::FieldOfEditor(const std::string& value) const {
  TextRoom room;
  return FieldForValue(value, store_.get(editor_.Cell.X, editor_.Cell.Y, room), format_);
}

// ---- Mouse --------------------------------------------------------------------------

TGridCoord TStringGrid::CellUnderMouse(int X, int Y) const {
  // Only the exact press point counts; a move of one pixel goes back to MouseCoord.
  return TGridCoord{X, Y} == pressPoint_ ? pressCell_ : MouseCoord(X, Y);
}

void TStringGrid::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // Other buttons do nothing, not even asking for focus.
  if (Button != TMouseButton::mbLeft) return;
  // Pressing a partly shown cell scrolls it into view; until the mouse moves, the point
  // still means the cell that was pressed, not the one that scrolled under it.
  pressPoint_ = {X, Y};
  pressCell_ = MouseCoord(X, Y);
  if (observer_) observer_->focusWanted();
  // Any open editor is closed and written before the press is handled, even when the press lands
  // on the same cell.
  HideEditor();
  const int edge = ColEdgeAt(X, Y);
  if (Shift & ssDouble) {
    if (edge >= 0) {
      // The first press began a drag of the same edge; the double click fits instead, and
      // its release, like a drag's, means no cell.
      gridState_ = TGridState::gsColSizing;
      sizingCol_ = -1;
      FitColumn(edge);
      return;
    }
    DblClick();
    return;
  }
  // Remembers the start point and width, so that MouseMove sets the width to the start width plus
  // the distance dragged.
  if (edge >= 0) {
    gridState_ = TGridState::gsColSizing;
    sizingCol_ = edge;
    sizingStartX_ = X;
    sizingStartWidth_ = ColWidths(edge);
    return;
  }
  const TGridCoord cell = pressCell_;
  // Fixed cells and points off the table never become the current cell. A fixed cell selects whole
  // lines when allowed; negative coordinates mean no cell.
  if (!IsScrollableCell(cell)) {
    gridState_ = TGridState::gsNormal;
    const bool onTable = cell.X >= 0 && cell.Y >= 0;
    if (onTable && CanSelectWholeLines()) {
      SelectFromFixedCell(cell, (Shift & ssShift) && (options_ & goRangeSelect));
    }
    return;
  }
  // With editing on, a press only moves the current cell; gsNormal keeps a drag from selecting.
  if (options_ & goEditing) {
    gridState_ = TGridState::gsNormal;
    FocusCell(cell.X, cell.Y, (Shift & ssShift) && (options_ & goRangeSelect));
    return;
  }
  gridState_ = TGridState::gsSelecting;
  if ((Shift & ssShift) && (options_ & goRangeSelect)) {
    // A Shift press keeps the current cell and moves only the anchor, without asking SelectCell.
    anchor_ = cell;
    Invalidate();
  } else {
    FocusCell(cell.X, cell.Y, false);
  }
}

void TStringGrid::MouseMove(TShiftState, int X, int Y) {
  if (gridState_ == TGridState::gsColSizing) {
    if (sizingCol_ < 0) return;
    // The width is computed in long long so that a far drag cannot overflow before the clamp.
    // Example: a start width of 64 dragged from 200 to 150 gives 14; dragged to 100 it gives -36,
    // clamped to 8.
    const long long width = static_cast<long long>(sizingStartWidth_) + X - sizingStartX_;
    SetColWidths(sizingCol_,
                 static_cast<int>(std::clamp<long long>(width, kMinColWidth, kMaxColWidth)));
    return;
  }
  if (gridState_ != TGridState::gsSelecting) return;
  const TGridCoord cell = CellUnderMouse(X, Y);
  if (!IsScrollableCell(cell)) return;
  // With range selection, dragging moves the anchor and leaves the current cell where the press
  // put it; otherwise the current cell follows the mouse.
  if ((options_ & goRangeSelect) && !(options_ & goEditing)) {
    if (cell == anchor_) return;
    const TGridRect before = Selection();
    anchor_ = cell;
    InvalidateRect(before);
    InvalidateRect(Selection());
  } else if (cell != current_) {
    FocusCell(cell.X, cell.Y, false);
  }
}

void TStringGrid::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (Button == TMouseButton::mbLeft && gridState_ == TGridState::gsColSizing) {
    // The release point sets the final width. After a double-click fit sizingCol_ is -1, so
    // nothing changes.
    MouseMove(Shift, X, Y);
    gridState_ = TGridState::gsNormal;
    sizingCol_ = -1;
    return;
  }
  if (Button != TMouseButton::mbLeft || gridState_ != TGridState::gsSelecting) return;
  MouseMove(Shift, X, Y);
  // Click fires once per selecting gesture, on release, after the last move.
  Click();
  gridState_ = TGridState::gsNormal;
}
