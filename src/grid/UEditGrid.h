// TEditStringGrid: the editable table control with block entry, undo, block copy and move.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "basegrid/PastedTable.h"
#include "basegrid/StringGrid.h"
#include "basegrid/TextPool.h"
#include "grid/UndoJournal.h"
#include "platform/Dialogs.h"

inline constexpr const char* kHintNotEditing = "Not in edit mode";
inline constexpr const char* kHintEditing = "<Ctrl>-C or <Ctrl>-Insert to select for copy";
inline constexpr const char* kHintCopyMode =
    "In copy mode. Press Escape to end copy mode.\r<Ctrl>-V or <Shift>-Insert to paste";

class TEditStringGrid : public TStringGrid {
 public:
  TEditStringGrid();

  // Hides the base option setter: switching editing on ends copy mode.
  void SetOptions(TGridOptions V);
  TGridOptions Options() const { return TStringGrid::Options(); }

  TNotifyEvent OnSetBlock;
  TNotifyEvent OnReleaseBlock;

  // Text entry.
  void SetEditText(int ACol, int ARow, const std::string& Value) override;
  void FillSelection(const std::string& Value);
  std::string GetCell(int ACol, int ARow) const { return Cells(ACol, ARow); }
  void ChangeRowCount(int Value);

  // Whether a command changed cells since the mark was last cleared.
  bool Modified() const { return FModified; }
  void SetModified(bool V) { FModified = V; }

  // Undo journal.
  bool CanUndo() const { return FUndoIndex >= 0; }
  void Undo();
  // Steps undone since the last edit, the next to redo last.
  bool CanRedo() const { return !FRedoList.empty(); }
  void Redo();
  void SaveUndo(const TGridRect& R);
  void BeginUndo(const TGridRect& R);
  void EndUndo() { FInUndoBlock = false; }
  void AppendUndo(const TGridRect& R);
  int NewUndoStep();

  // The journal is held with the table.
  std::size_t MemoryUse() const override;

  // Loading replaces the table the journal refers to; rotating mirrors it.
  void TableReplaced() override;
  void TableMirrored() override;

  // Block copy and move.
  void BeginCopy(bool AMove);
  void EndCopy();
  void DoSetBlock();
  void PasteBlock() { PasteBlockAs(FMoveBlock); }
  void Paint(Canvas& canvas) override;
  void KeyPress(TKeyChar& Key) override;

  // Pasting from other programs. The view hands over what another program offers (and
  // answers false when there is nothing); Ctrl+V and Shift+Insert outside copy mode ask.
  std::function<bool(PastedTable&)> OnOutsideText;
  // Writes the values as fields of the table's format, with the block's top-left at the
  // current cell, as one undo step; the table grows where the block needs it.
  void PasteTable(const PastedTable& table);

  // Keyboard commands and lines.
  void KeyDown(TKey& Key, TShiftState Shift) override;
  void KeyUp(TKey& Key, TShiftState Shift) override { TStringGrid::KeyUp(Key, Shift); }
  void DeleteLines();

  // In copy mode the selection is the destination, placed as the source block's size.
  bool CanSelectWholeLines() const override { return !FCopyMode; }

  // Destination placement.
  bool SelectCell(int ACol, int ARow) override;
  void Click() override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override { TStringGrid::MouseMove(Shift, X, Y); }
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

 protected:
  // Pastes the source block into the target, moving (emptying the source) or copying.
  void PasteBlockAs(bool move);
  static bool CanCopyAsBlock(const TGridRect& src, const TGridRect& dst);
  void PasteCellByCell(const TGridRect& src, const TGridRect& dst, bool move);
  void InsertLine();
  // True when another program's text was pasted.
  bool PasteFromOutside();
  // Line commands: the rows move, and the step records only what was removed or added.
  void RemoveRows(int first, int count);
  void InsertRows(int first, int count, int countBefore);
  void PlaceTarget(int ACol, int ARow);
  void ScrollTargetIntoView();

  // Fields, in declaration order.
  bool FByMouse = false;
  std::int32_t FUndoIndex = -1;
  TGridRect FUndoRect{-1, -1, -1, -1};
  bool FInUndoBlock = false;
  std::vector<TUndoStep> FUndoList;
  std::vector<TUndoStep> FRedoList;
  bool FMoveBlock = false;
  bool FEditing = false;
  bool FCopyMode = false;
  bool FMouseDown = false;
  TGridRect FSourceBlock{0, 0, 0, 0};
  TGridRect FTargetBlock{0, 0, 0, 0};
  TGridCoord FMouseDownCell{0, 0};

 private:
  bool BlockHolds(const TGridRect& sel, int ACol, int ARow, std::string_view Value) const;
  bool FModified = false;

  // Ends a compound edit or an undo also when a write fails.
  class UndoBlock {
   public:
    explicit UndoBlock(TEditStringGrid& grid) : grid_(grid) { grid_.FInUndoBlock = true; }
    ~UndoBlock() { grid_.EndUndo(); }
    UndoBlock(const UndoBlock&) = delete;
    UndoBlock& operator=(const UndoBlock&) = delete;

   private:
    TEditStringGrid& grid_;
  };
  void FillStep(TUndoStep& step, const TGridRect& R);
  // Begins a step for R whatever the last rectangle was.
  void BeginStep(const TGridRect& R);
  void ReserveUndoSlot();
  void PushStep(TUndoStep&& step);
  void PushLineStep(TUndoStep&& step);
  void SavePasteUndo(const TGridRect& R);
  static TUndoStep LineStep(TUndoKind kind, int first, int count, int countBefore);
  void UndoLines(const TUndoStep& step);
  // What the table holds now where `step` writes: the step that takes it back again.
  TUndoStep InverseOf(const TUndoStep& step);
  void CaptureLines(TUndoStep& step);
  // Writes a step back into the table, with the journal's saving off, and gives the step
  // that takes that back again; `step` may be used up.
  TUndoStep ApplyStep(TUndoStep& step);
  TUndoStep TradeStep(TUndoStep& step);
  void NotifyLinesChanged(int first, bool columns);
  void RestoreBlock(const TSavedBlock& block, const TextPool& texts);
  void SetHintOutsideCopy();
};
