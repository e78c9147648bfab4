// The grid's key map through the real view: each key as Qt delivers it to the focused
// widget, with the editor closed or open, and the model call or effect it must produce.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <functional>

#include "support/TestSupport.h"
#include "ui/GridView.h"

namespace {

enum class Start {
  NotEditing,      // Edit mode off.
  Editing,         // Edit mode on, editor closed, block {3,9,4,10} selected.
  Tabs,            // Editing, and the grid takes Tab.
  EditorOpen,      // Editing, F2 pressed on (4,10), the caret after its text.
  TabsEditorOpen,  // Tabs and EditorOpen.
  Copy,            // Editing, the block taken with Ctrl+C, destination {3,11,4,12}.
  CopyEditorOpen,  // Copy, then F2 on the destination's corner (4,12).
};

const TGridRect kBlock{3, 9, 4, 10};
const TGridRect kDestination{3, 11, 4, 12};
const TGridCoord kEdited{6, 20};  // Typed into before each case: the journal's one step.

// What the check of a case sees.
struct Seen {
  GridProbe& g;
  const ScriptedDialogs& dialogs;
  const CellEditor& editor;
  TGridCoord from;  // Current cell before the key.
  int visibleRows;
  std::vector<std::vector<std::string>> table;  // Cells before the key.
  int undoIndex;
  bool copyMode;
  bool editorOpen;

  TGridCoord at() const { return {g.Col(), g.Row()}; }
};

struct KeyCase {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  Start start;
  const char* effect;  // The model call the key must come to, or what it must do.
  std::function<void(const Seen&)> check;
  TModalResult answer = mrNone;  // The answer to the one box the key raises.
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name << ": " << c.effect;
}

std::string caseName(const ::testing::TestParamInfo<KeyCase>& info) {
  return info.param.name;
}

// ---- Checks -------------------------------------------------------------------------

// No cell, count, journal step, mode, box or beep changed; the editor stayed as it was.
void nothing(const Seen& s) {
  EXPECT_EQ(tableOf(s.g), s.table);
  EXPECT_EQ(s.at(), s.from);
  EXPECT_EQ(s.g.FUndoIndex, s.undoIndex);
  EXPECT_EQ(s.g.FCopyMode, s.copyMode);
  EXPECT_EQ(s.g.EditorMode(), s.editorOpen);
  EXPECT_TRUE(s.dialogs.events.empty());
}

// Navigation: the current cell moved to `to`, no cell changed, the editor is closed.
std::function<void(const Seen&)> movesTo(std::function<TGridCoord(const Seen&)> to) {
  return [to](const Seen& s) {
    EXPECT_EQ(s.at(), to(s));
    EXPECT_EQ(tableOf(s.g), s.table);
    EXPECT_FALSE(s.g.EditorMode());
    EXPECT_FALSE(s.editor.isVisible());
    EXPECT_TRUE(s.dialogs.events.empty());
  };
}
std::function<void(const Seen&)> movesBy(int dx, int dy) {
  return movesTo([dx, dy](const Seen& s) { return TGridCoord{s.from.X + dx, s.from.Y + dy}; });
}
std::function<void(const Seen&)> movesToCell(int col, int row) {
  return movesTo([col, row](const Seen&) { return TGridCoord{col, row}; });
}
std::function<void(const Seen&)> pages(int direction) {
  return movesTo([direction](const Seen& s) {
    return TGridCoord{s.from.X, s.from.Y + direction * s.visibleRows};
  });
}

// The edited cell has its text from before the journal's step back.
void undoes(const Seen& s) {
  EXPECT_EQ(s.g.Cells(kEdited.X, kEdited.Y), nameOf(kEdited.X, kEdited.Y));
  EXPECT_FALSE(s.g.CanUndo());
  EXPECT_FALSE(s.g.EditorMode());
  EXPECT_TRUE(s.dialogs.events.empty());
}

// BeginCopy with the selection as the source, for copy or for move. The character of
// Ctrl+X arrives when copy mode is already on, and beeps.
std::function<void(const Seen&)> takes(bool move) {
  return [move](const Seen& s) {
    EXPECT_TRUE(s.g.FCopyMode);
    EXPECT_EQ(s.g.FMoveBlock, move);
    EXPECT_EQ(s.g.FSourceBlock, kBlock);
    EXPECT_EQ(tableOf(s.g), s.table);
    EXPECT_TRUE(s.dialogs.boxes().empty());
    EXPECT_EQ(s.dialogs.beeps(), move ? 1 : 0);
  };
}

// PasteBlock: the source's texts stand in the destination, copy mode goes on.
void pastes(const Seen& s) {
  for (int c = 0; c <= 1; ++c) {
    for (int r = 0; r <= 1; ++r) {
      EXPECT_EQ(s.g.Cells(kDestination.Left + c, kDestination.Top + r),
                nameOf(kBlock.Left + c, kBlock.Top + r));
    }
  }
  EXPECT_EQ(s.g.FUndoIndex, s.undoIndex + 1);
  EXPECT_TRUE(s.g.FCopyMode);
  EXPECT_TRUE(s.dialogs.events.empty());
}

// A box of this kind, text and buttons, and then the count the answer Yes leads to.
std::function<void(const Seen&)> asks(TMsgDlgType type, TMsgDlgButtons buttons, std::string text,
                                      int rowCount) {
  return [=](const Seen& s) {
    const auto boxes = s.dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, text);
    EXPECT_EQ(boxes[0].Type, type);
    EXPECT_EQ(boxes[0].Buttons, buttons);
    EXPECT_EQ(s.dialogs.beeps(), 0);
    EXPECT_EQ(s.g.RowCount(), rowCount);
  };
}

// One warning beep and nothing else.
void beeps(const Seen& s) {
  EXPECT_EQ(s.dialogs.beeps(), 1);
  EXPECT_EQ(s.dialogs.events[0].beepType, MB_ICONWARNING);
  EXPECT_TRUE(s.dialogs.boxes().empty());
  EXPECT_EQ(tableOf(s.g), s.table);
  EXPECT_EQ(s.g.FCopyMode, s.copyMode);
  EXPECT_EQ(s.g.FUndoIndex, s.undoIndex);
}

// The editor opened on the current cell with its whole text, and nothing was written.
void opensEditor(const Seen& s) {
  EXPECT_TRUE(s.g.EditorMode());
  EXPECT_TRUE(s.editor.isVisible());
  EXPECT_EQ(s.editor.text().toStdString(), nameOf(s.from.X, s.from.Y));
  EXPECT_EQ(s.g.Editor().Text, nameOf(s.from.X, s.from.Y));
  EXPECT_EQ(tableOf(s.g), s.table);
  EXPECT_EQ(s.g.FUndoIndex, s.undoIndex);
}

// The open editor kept the key: no command ran, the editor is still open.
std::function<void(const Seen&)> editorKeeps(std::string text) {
  return [text](const Seen& s) {
    EXPECT_TRUE(s.g.EditorMode());
    EXPECT_TRUE(s.editor.isVisible());
    EXPECT_EQ(s.editor.text().toStdString(), text);
    EXPECT_EQ(s.g.Cells(s.from.X, s.from.Y), text);
    EXPECT_EQ(s.at(), s.from);
    EXPECT_EQ(s.g.FCopyMode, s.copyMode);
    EXPECT_EQ(s.g.RowCount(), static_cast<int>(s.table.size()));
    EXPECT_EQ(s.g.Cells(kEdited.X, kEdited.Y), "typed");
    EXPECT_TRUE(s.dialogs.events.empty());
  };
}

// The editor closed with its text in the cell; copy mode ended or stayed.
std::function<void(const Seen&)> closesEditor(bool copyModeAfter) {
  return [copyModeAfter](const Seen& s) {
    EXPECT_FALSE(s.g.EditorMode());
    EXPECT_FALSE(s.editor.isVisible());
    EXPECT_EQ(s.g.FCopyMode, copyModeAfter);
    EXPECT_EQ(tableOf(s.g), s.table);
    EXPECT_TRUE(s.dialogs.events.empty());
  };
}

// EndCopy: copy mode over, the selection collapsed to the current cell.
void endsCopy(const Seen& s) {
  EXPECT_FALSE(s.g.FCopyMode);
  EXPECT_EQ(s.g.Selection(), (TGridRect{s.from.X, s.from.Y, s.from.X, s.from.Y}));
  EXPECT_EQ(tableOf(s.g), s.table);
  EXPECT_TRUE(s.dialogs.events.empty());
}

// ---- The fixture --------------------------------------------------------------------

class KeyMap : public ::testing::TestWithParam<KeyCase> {
 protected:
  void SetUp() override {
    QApplication::clipboard()->clear();
    fillNamed(g, 10, 40, 1, 1);
    view.resize(400, 200);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.setFocus();
    const Start start = GetParam().start;
    if (start == Start::NotEditing) {
      g.SetSelection(kBlock);
      return;
    }
    g.SetOptions(g.Options() | goEditing |
                 (start == Start::Tabs || start == Start::TabsEditorOpen ? goTabs : 0u));
    g.FocusCell(kEdited.X, kEdited.Y, false);
    g.type("typed");
    g.HideEditor();
    g.SetSelection(kBlock);
    if (start == Start::Copy || start == Start::CopyEditorOpen) {
      press(Qt::Key_C, Qt::ControlModifier);
      press(Qt::Key_Down);
      press(Qt::Key_Down);
      ASSERT_EQ(g.FTargetBlock, kDestination);
    }
    if (start == Start::EditorOpen || start == Start::TabsEditorOpen) {
      g.FocusCell(kBlock.Right, kBlock.Bottom, false);
    }
    if (start == Start::EditorOpen || start == Start::TabsEditorOpen ||
        start == Start::CopyEditorOpen) {
      press(Qt::Key_F2);
      ASSERT_TRUE(view.cellEditor()->hasFocus());
    }
    ASSERT_TRUE(dialogs.events.empty());
  }

  // A key press and release as the keyboard sends them: to the focused widget.
  static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, key, modifiers);
  }

  ScriptedDialogs dialogs;
  GridProbe g;
  GridView view{g};
};

TEST_P(KeyMap, KeyComesToItsCommand) {
  const KeyCase& c = GetParam();
  const Seen seen{.g = g,
                  .dialogs = dialogs,
                  .editor = *view.cellEditor(),
                  .from = {g.Col(), g.Row()},
                  .visibleRows = g.VisibleRowCount(),
                  .table = tableOf(g),
                  .undoIndex = g.FUndoIndex,
                  .copyMode = g.FCopyMode,
                  .editorOpen = g.EditorMode()};
  ASSERT_LT(seen.visibleRows, 9);  // Paging stays inside the table.
  if (c.answer != mrNone) dialogs.answer(c.answer);
  press(c.key, c.modifiers);
  c.check(seen);
  EXPECT_TRUE(GridInvariantsHold(g));
}

const Qt::KeyboardModifiers kNone = Qt::NoModifier;
const Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
const Qt::KeyboardModifiers kAlt = Qt::AltModifier;
constexpr const char* kCopyModeRefusal =
    "You cannot delete rows while in copy mode.\r(Press the Escape key to exit copy mode.)";

const KeyCase kNavigation[] = {
    {"Left", Qt::Key_Left, kNone, Start::Editing, "one column left", movesBy(-1, 0)},
    {"Right", Qt::Key_Right, kNone, Start::Editing, "one column right", movesBy(1, 0)},
    {"Up", Qt::Key_Up, kNone, Start::Editing, "one row up", movesBy(0, -1)},
    {"Down", Qt::Key_Down, kNone, Start::Editing, "one row down", movesBy(0, 1)},
    {"PageUp", Qt::Key_PageUp, kNone, Start::Editing, "a page up", pages(-1)},
    {"PageDown", Qt::Key_PageDown, kNone, Start::Editing, "a page down", pages(1)},
    {"Home", Qt::Key_Home, kNone, Start::Editing, "first column", movesToCell(1, 10)},
    {"End", Qt::Key_End, kNone, Start::Editing, "last column", movesToCell(9, 10)},
    {"CtrlHome", Qt::Key_Home, kCtrl, Start::Editing, "first cell", movesToCell(1, 1)},
    {"CtrlEnd", Qt::Key_End, kCtrl, Start::Editing, "last cell", movesToCell(9, 39)},
    {"ShiftDown", Qt::Key_Down, kShift, Start::Editing, "selection grows a row",
     [](const Seen& s) {
       EXPECT_EQ(s.g.Selection(), (TGridRect{3, 9, 4, 11}));
       EXPECT_TRUE(s.dialogs.events.empty());
     }},
    {"Tab", Qt::Key_Tab, kNone, Start::Tabs, "next column", movesBy(1, 0)},
    {"ShiftTab", Qt::Key_Backtab, kShift, Start::Tabs, "previous column", movesBy(-1, 0)},
    {"TabWithoutGoTabs", Qt::Key_Tab, kNone, Start::Editing, "not the grid's key", nothing},
    {"DownNotEditing", Qt::Key_Down, kNone, Start::NotEditing, "one row down, no beep",
     movesBy(0, 1)},
    {"PageDownNotEditing", Qt::Key_PageDown, kNone, Start::NotEditing, "a page down, no beep",
     pages(1)},
};

const KeyCase kCommands[] = {
    {"CtrlC", Qt::Key_C, kCtrl, Start::Editing, "BeginCopy(copy)", takes(false)},
    {"CtrlInsert", Qt::Key_Insert, kCtrl, Start::Editing, "BeginCopy(copy)", takes(false)},
    {"CtrlShiftInsert", Qt::Key_Insert, kCtrl | kShift, Start::Editing,
     "BeginCopy(copy): Ctrl wins", takes(false)},
    {"CtrlX", Qt::Key_X, kCtrl, Start::Editing, "BeginCopy(move)", takes(true)},
    {"CtrlVOutsideCopyMode", Qt::Key_V, kCtrl, Start::Editing, "none", nothing},
    {"Insert", Qt::Key_Insert, kNone, Start::Editing, "none", nothing},
    {"ShiftInsert", Qt::Key_Insert, kShift, Start::Editing, "line insertion",
     asks(TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbYesNo, "Do you want to add a line here?",
          41),
     mrYes},
    {"Delete", Qt::Key_Delete, kNone, Start::Editing, "FillSelection(\"\")",
     [](const Seen& s) {
       for (int c = kBlock.Left; c <= kBlock.Right; ++c) {
         for (int r = kBlock.Top; r <= kBlock.Bottom; ++r) EXPECT_EQ(s.g.Cells(c, r), "");
       }
       EXPECT_EQ(s.g.Cells(kBlock.Left, kBlock.Bottom + 1), nameOf(kBlock.Left, kBlock.Bottom + 1));
       EXPECT_EQ(s.g.FUndoIndex, s.undoIndex + 1);
       EXPECT_TRUE(s.dialogs.events.empty());
     }},
    {"CtrlDelete", Qt::Key_Delete, kCtrl, Start::Editing, "DeleteLines",
     asks(TMsgDlgType::mtWarning, TMsgDlgButtons::mbYesNo,
          "Are you sure you want to delete these 2 lines?", 38),
     mrYes},
    {"ShiftDelete", Qt::Key_Delete, kShift, Start::Editing, "none", nothing},
    {"CtrlZ", Qt::Key_Z, kCtrl, Start::Editing, "Undo", undoes},
    {"AltBackspace", Qt::Key_Backspace, kAlt, Start::Editing, "Undo", undoes},
    {"CtrlAltBackspace", Qt::Key_Backspace, kCtrl | kAlt, Start::Editing, "Undo", undoes},
    {"Backspace", Qt::Key_Backspace, kNone, Start::Editing,
     "no undo: the editor opens with the text gone",
     [](const Seen& s) {
       EXPECT_EQ(s.g.Cells(kEdited.X, kEdited.Y), "typed");
       EXPECT_TRUE(s.g.CanUndo());
       EXPECT_TRUE(s.g.EditorMode());
       EXPECT_EQ(s.g.Cells(s.from.X, s.from.Y), "");
     }},
    {"Escape", Qt::Key_Escape, kNone, Start::Editing, "none", nothing},
    {"F2", Qt::Key_F2, kNone, Start::Editing, "ShowEditor", opensEditor},
    {"Enter", Qt::Key_Return, kNone, Start::Editing, "ShowEditor", opensEditor},
    {"DeleteNotEditing", Qt::Key_Delete, kNone, Start::NotEditing, "beep only", beeps},
    {"CtrlZNotEditing", Qt::Key_Z, kCtrl, Start::NotEditing, "beep only", beeps},
    // Nothing was undone, so there is nothing to redo: no undo either.
    {"CtrlY", Qt::Key_Y, kCtrl, Start::Editing, "Redo: none to redo", nothing},
    {"CtrlShiftZ", Qt::Key_Z, kCtrl | kShift, Start::Editing, "Redo: none to redo", nothing},
    {"CtrlYNotEditing", Qt::Key_Y, kCtrl, Start::NotEditing, "beep only", beeps},
};

const KeyCase kCopyMode[] = {
    {"EscapeInCopyMode", Qt::Key_Escape, kNone, Start::Copy, "EndCopy", endsCopy},
    {"CtrlVInCopyMode", Qt::Key_V, kCtrl, Start::Copy, "PasteBlock", pastes},
    {"ShiftInsertInCopyMode", Qt::Key_Insert, kShift, Start::Copy, "PasteBlock", pastes},
    {"DeleteInCopyMode", Qt::Key_Delete, kNone, Start::Copy, "warning beep", beeps},
    {"CtrlDeleteInCopyMode", Qt::Key_Delete, kCtrl, Start::Copy, "error box, nothing deleted",
     asks(TMsgDlgType::mtError, TMsgDlgButtons::mbOK, kCopyModeRefusal, 40), mrOk},
    {"DownInCopyMode", Qt::Key_Down, kNone, Start::Copy, "the destination follows",
     [](const Seen& s) {
       EXPECT_EQ(s.g.FTargetBlock, (TGridRect{3, 12, 4, 13}));
       EXPECT_EQ(s.g.Selection(), s.g.FTargetBlock);
       EXPECT_TRUE(s.g.FCopyMode);
     }},
    {"CtrlCInCopyMode", Qt::Key_C, kCtrl, Start::Copy, "BeginCopy(copy) of the destination",
     [](const Seen& s) {
       EXPECT_TRUE(s.g.FCopyMode);
       EXPECT_EQ(s.g.FSourceBlock, kDestination);
     }},
};

// The open editor hands the grid Escape, Up, Down, Page Up, Page Down, Tab and plain
// Insert; every other key edits its text.
const KeyCase kEditorOpen[] = {
    {"EscapeInEditor", Qt::Key_Escape, kNone, Start::EditorOpen, "HideEditor", closesEditor(false)},
    {"EscapeInEditorInCopyMode", Qt::Key_Escape, kNone, Start::CopyEditorOpen,
     "EndCopy, HideEditor", closesEditor(false)},
    {"UpInEditor", Qt::Key_Up, kNone, Start::EditorOpen, "HideEditor, one row up", movesBy(0, -1)},
    {"DownInEditor", Qt::Key_Down, kNone, Start::EditorOpen, "HideEditor, one row down",
     movesBy(0, 1)},
    {"PageUpInEditor", Qt::Key_PageUp, kNone, Start::EditorOpen, "HideEditor, a page up",
     pages(-1)},
    {"PageDownInEditor", Qt::Key_PageDown, kNone, Start::EditorOpen, "HideEditor, a page down",
     pages(1)},
    {"TabInEditor", Qt::Key_Tab, kNone, Start::TabsEditorOpen, "HideEditor, next column",
     movesBy(1, 0)},
    {"InsertInEditor", Qt::Key_Insert, kNone, Start::EditorOpen, "KeyDown: none", nothing},
    {"EnterInEditor", Qt::Key_Return, kNone, Start::EditorOpen, "HideEditor", closesEditor(false)},
    {"LeftInEditor", Qt::Key_Left, kNone, Start::EditorOpen, "caret", editorKeeps("E10")},
    {"RightInEditor", Qt::Key_Right, kNone, Start::EditorOpen, "caret", editorKeeps("E10")},
    {"HomeInEditor", Qt::Key_Home, kNone, Start::EditorOpen, "caret", editorKeeps("E10")},
    {"EndInEditor", Qt::Key_End, kNone, Start::EditorOpen, "caret", editorKeeps("E10")},
    {"BackspaceInEditor", Qt::Key_Backspace, kNone, Start::EditorOpen, "text", editorKeeps("E1")},
    {"DeleteInEditor", Qt::Key_Delete, kNone, Start::EditorOpen, "text", editorKeeps("E10")},
    {"CtrlDeleteInEditor", Qt::Key_Delete, kCtrl, Start::EditorOpen, "text", editorKeeps("E10")},
    {"CtrlCInEditor", Qt::Key_C, kCtrl, Start::EditorOpen, "text", editorKeeps("E10")},
    {"CtrlXInEditor", Qt::Key_X, kCtrl, Start::EditorOpen, "text", editorKeeps("E10")},
    {"CtrlVInEditor", Qt::Key_V, kCtrl, Start::EditorOpen, "text", editorKeeps("E10")},
    {"ShiftInsertInEditor", Qt::Key_Insert, kShift, Start::EditorOpen, "text", editorKeeps("E10")},
    {"CtrlZInEditor", Qt::Key_Z, kCtrl, Start::EditorOpen, "text", editorKeeps("E10")},
    {"CtrlYInEditor", Qt::Key_Y, kCtrl, Start::EditorOpen, "text", editorKeeps("E10")},
    {"CtrlShiftZInEditor", Qt::Key_Z, kCtrl | kShift, Start::EditorOpen, "text",
     editorKeeps("E10")},
    {"AltBackspaceInEditor", Qt::Key_Backspace, kAlt, Start::EditorOpen, "no undo",
     editorKeeps("E10")},
    {"CtrlInsertInEditor", Qt::Key_Insert, kCtrl, Start::EditorOpen, "text", editorKeeps("E10")},
    {"F2InEditor", Qt::Key_F2, kNone, Start::EditorOpen, "none", editorKeeps("E10")},
};

INSTANTIATE_TEST_SUITE_P(Navigation, KeyMap, ::testing::ValuesIn(kNavigation), caseName);
INSTANTIATE_TEST_SUITE_P(Commands, KeyMap, ::testing::ValuesIn(kCommands), caseName);
INSTANTIATE_TEST_SUITE_P(CopyMode, KeyMap, ::testing::ValuesIn(kCopyMode), caseName);
INSTANTIATE_TEST_SUITE_P(EditorOpen, KeyMap, ::testing::ValuesIn(kEditorOpen), caseName);

}  // namespace
