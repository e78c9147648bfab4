// The key map of TEditStringGrid: block commands, clearing, undo and redo, line insertion
// and deletion.
#include <algorithm>
#include <string>

#include "grid/UEditGrid.h"

namespace {

// Keys that do not beep outside edit mode.
bool isQuietKey(TKey key) {
  switch (key) {
    case VK_BACK:
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TEditStringGrid::KeyDown(TKey& Key, TShiftState Shift) {
  const bool editing = (Options() & goEditing) != 0;
  // Selecting whole rows and columns is looking, not editing: it works in either mode,
  // and in copy mode, where the selection is the destination, it is refused.
  if (IsWholeLinesKey(Key, Shift)) {
    if (!CanSelectWholeLines()) MessageBeep(MB_ICONWARNING);
    TStringGrid::KeyDown(Key, Shift);
    return;
  }
  if (!editing) {
    if (!isQuietKey(Key)) MessageBeep(MB_ICONWARNING);
    TStringGrid::KeyDown(Key, Shift);
    return;
  }
  const bool ctrl = Shift & ssCtrl;
  const bool shift = Shift & ssShift;
  const bool alt = Shift & ssAlt;
  const bool noModifier = (Shift & (ssCtrl | ssShift | ssAlt)) == 0;
  // A command that changes cells or moves rows finds the editor's text in its cell, as
  // Enter would leave it: closed afterwards, the editor would write it where its cell
  // no longer is.
  if ((Key == VK_DELETE && (noModifier || ctrl)) || (Key == VK_INSERT && shift) ||
      (Key == VK_V && ctrl && FCopyMode)) {
    HideEditor();
  }
  switch (Key) {
    case VK_BACK:
      if (alt && CanUndo()) {
        HideEditor();
        Undo();
        Key = 0;
        return;
      }
      break;
    case VK_ESCAPE:
      if (FCopyMode) {
        EndCopy();
        Invalidate();
      }
      break;
    case VK_INSERT:
      if (ctrl) {
        BeginCopy(false);
        Key = 0;
      } else if (shift) {
        if (FCopyMode) {
          PasteBlock();
        } else if (!PasteFromOutside()) {
          InsertLine();
        }
        Key = 0;
      }
      break;
    case VK_DELETE:
      if (noModifier) {
        if (FCopyMode) {
          MessageBeep(MB_ICONWARNING);
        } else {
          FillSelection("");
          Key = 0;
        }
      } else if (ctrl) {
        if (FCopyMode) {
          MessageDlg(
              "You cannot delete rows while in copy mode.\r(Press the Escape key to exit copy "
              "mode.)",
              TMsgDlgType::mtError, TMsgDlgButtons::mbOK);
        } else {
          DeleteLines();
          Key = 0;
        }
      }
      break;
    case VK_C:
      if (ctrl) {
        BeginCopy(false);
        Key = 0;
      }
      break;
    case VK_V:
      if (ctrl && FCopyMode) {
        PasteBlock();
        Key = 0;
      } else if (ctrl && PasteFromOutside()) {
        Key = 0;
      }
      break;
    case VK_X:
      if (ctrl) {
        BeginCopy(true);
        Key = 0;
      }
      break;
    case VK_Y:
      if (ctrl && !EditorMode() && CanRedo()) {
        Redo();
        Key = 0;
        return;
      }
      break;
    case VK_Z:
      // Ctrl+Shift+Z redoes, as in most editors; with nothing to redo it does nothing.
      if (ctrl && shift) {
        if (!EditorMode() && CanRedo()) {
          Redo();
          Key = 0;
          return;
        }
      } else if (ctrl && !EditorMode() && CanUndo()) {
        Undo();
        Key = 0;
        return;
      }
      break;
    default:
      break;
  }
  if (FCopyMode) FByMouse = false;
  if (Key != 0) TStringGrid::KeyDown(Key, Shift);
  if (!FCopyMode) return;
  const TGridRect sel = Selection();
  switch (Key) {
    case VK_UP:
      SetTopRow(std::min(TopRow(), sel.Top));
      break;
    case VK_LEFT:
      SetLeftCol(std::min(LeftCol(), sel.Left));
      break;
    case VK_DOWN:
      SetTopRow(std::max(TopRow(), sel.Bottom - VisibleRowCount()));
      break;
    case VK_RIGHT:
      SetLeftCol(std::max(LeftCol(), sel.Right - VisibleColCount()));
      break;
    default:
      break;
  }
}

// Line commands move whole rows, whatever the last block taken was, so an inserted line
// is empty, and one undo puts back the rows and the row count.
void TEditStringGrid::InsertLine() {
  if (RowCount() >= kMaxGridIndex) {
    // One more line would push the last one out of the grid.
    MessageBeep(MB_ICONWARNING);
    return;
  }
  if (MessageDlg("Do you want to add a line here?", TMsgDlgType::mtConfirmation,
                 TMsgDlgButtons::mbYesNo) != mrYes) {
    return;
  }
  FModified = true;
  const int rowsBefore = RowCount();
  ChangeRowCount(rowsBefore + 1);
  FTargetBlock = {0, Row() + 1, ColCount() - 1, RowCount() - 1};
  FSourceBlock = {0, Row(), ColCount() - 1, RowCount() - 2};
  InsertRows(Row(), 1, rowsBefore);
  EndCopy();
  Invalidate();
}

void TEditStringGrid::DeleteLines() {
  const TGridRect sel = Selection();
  const int count = sel.Bottom - sel.Top + 1;
  const std::string question =
      sel.Top == sel.Bottom
          ? std::string("Are you sure you want to delete this line?")
          : "Are you sure you want to delete these " + std::to_string(count) + " lines?";
  if (MessageDlg(question, TMsgDlgType::mtWarning, TMsgDlgButtons::mbYesNo) != mrYes) return;
  const int rows = RowCount();
  // The only line of a table stays, so deleting it changes nothing.
  if (rows > 1) FModified = true;
  const bool rowsFollow = sel.Bottom < rows - 1;
  if (rowsFollow) {
    FTargetBlock = {0, sel.Top, ColCount() - 1, sel.Bottom};
    FSourceBlock = {0, sel.Bottom + 1, ColCount() - 1, rows - 1};
  }
  // A table keeps at least one row: with every row selected, the first one stays.
  if (count < rows) {
    RemoveRows(sel.Top, count);
  } else if (rows > 1) {
    RemoveRows(1, rows - 1);
  }
  if (rowsFollow) {
    EndCopy();
    Invalidate();
  }
  ChangeRowCount(rows - count);
}
