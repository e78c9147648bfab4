// TStringGrid: a complete headless model of an interactive grid of text cells.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "basegrid/CellStore.h"
#include "basegrid/GridTypes.h"
#include "basegrid/TableFormat.h"
#include "basegrid/TextMeasure.h"
#include "platform/Canvas.h"

// What a view needs to hear from the model. Every call is a notice; the view reads
// the model's state itself.
class GridObserver {
 public:
  virtual ~GridObserver() = default;
  virtual void gridInvalidated() = 0;
  virtual void cellsInvalidated(const TGridRect& cells) = 0;
  // Scroll position, counts or client size changed.
  virtual void gridScrolled() = 0;
  // The cell editor opened, closed, moved or had its text replaced by the model.
  virtual void editorChanged() = 0;
  virtual void focusWanted() = 0;
  // The values of these cells changed: an edit, a paste, an undo, lines moved.
  virtual void cellsChanged(const TGridRect&) {}
  // The whole table was replaced or mirrored.
  virtual void tableReset() {}
};

// gsColSizing: a column's right edge is being dragged.
enum class TGridState { gsNormal, gsSelecting, gsColSizing };

// The in-place editor as the model sees it; the view mirrors it with a line edit.
struct CellEditorState {
  bool Open = false;
  TGridCoord Cell;
  std::string Text;
  bool AllSelected = false;  // The next character replaces the whole text.
};

class TStringGrid : public TObject {
 public:
  static constexpr int kDefaultColWidth = 64;
  static constexpr int kDefaultRowHeight = 24;
  static constexpr int kGridLineWidth = 1;
  // A dragged column keeps at least this width, so its edge can still be caught.
  static constexpr int kMinColWidth = 8;
  static constexpr int kMaxColWidth = 1 << 14;
  // How near a column's right edge a press in the top row catches the edge.
  static constexpr int kEdgeGrip = 3;
  // Fitting reads at most this many columns of this many rows.
  static constexpr int kFitColumns = 256;
  static constexpr int kFitHeadRows = 100;
  static constexpr int kFitSpreadRows = 100;

  TStringGrid();
  ~TStringGrid() override = default;
  TStringGrid(const TStringGrid&) = delete;
  TStringGrid& operator=(const TStringGrid&) = delete;

  // Cells. A plain write repaints the cell and never calls SetEditText.
  std::string Cells(int ACol, int ARow) const {
    TextRoom room;
    return std::string(store_.get(ACol, ARow, room));
  }
  // Stays valid until the next write to the cells, and while `room` lives.
  std::string_view CellView(int ACol, int ARow, TextRoom& room) const {
    return store_.get(ACol, ARow, room);
  }
  void SetCells(int ACol, int ARow, std::string_view text);
  // Empties every cell, also those outside the counts.
  void ClearAllCells();
  // Bulk access for the table code; callers repaint with Invalidate().
  CellStore& Store() { return store_; }
  const CellStore& Store() const { return store_; }

  // How the cells' bytes read as text; set when a table is loaded.
  const TableFormat& Format() const { return format_; }
  void SetFormat(const TableFormat& format);

  // Puts the table of `from` (cells, counts, format) in place of this one's, as a load
  // replaces it: no fixed row or column, the first cell current, the editor closed
  // without writing. `from` is left holding the cells this grid had.
  void TakeTable(TStringGrid& from);
  // Bytes the table, and what goes with it, take.
  virtual std::size_t MemoryUse() const { return store_.memoryUse(); }

  // The table code reports that it replaced or mirrored the whole table, so that what
  // refers to the old table's cells can follow. Overrides call these.
  // Both fit the columns to their new texts.
  virtual void TableReplaced() {
    FitColumnsToText();
    NotifyTableReset();
  }
  virtual void TableMirrored() {
    FitColumnsToText();
    NotifyTableReset();
  }

  // Counts.
  int ColCount() const { return colCount_; }
  int RowCount() const { return rowCount_; }
  int FixedCols() const { return fixedCols_; }
  int FixedRows() const { return fixedRows_; }
  void SetColCount(int value);
  void SetRowCount(int value);
  void SetFixedCols(int value);
  void SetFixedRows(int value);

  // Current cell, anchor and selection.
  int Col() const { return current_.X; }
  int Row() const { return current_.Y; }
  TGridCoord Anchor() const { return anchor_; }
  TGridRect Selection() const;
  // Anchor to the top-left, current cell to the bottom-right; asks nothing, scrolls nothing.
  void SetSelection(const TGridRect& rect);
  // Moves the current cell the way navigation does: asks SelectCell, scrolls it into view.
  bool FocusCell(int ACol, int ARow, bool extend);

  // Whole rows and columns: Shift+Space takes the rows of the selection, Ctrl+Space its
  // columns, Ctrl+A the table, fixed rows and columns left out. The current cell goes to
  // the first cell of its row (column), so that it stays a corner of the selection.
  enum class WholeLines { Rows, Columns, Table };
  static bool IsWholeLinesKey(TKey key, TShiftState shift);
  void SelectWholeLines(WholeLines lines);
  // Whether whole rows and columns may be selected now.
  virtual bool CanSelectWholeLines() const { return true; }

  TGridOptions Options() const { return options_; }
  void SetOptions(TGridOptions value);

  std::string Hint;

  // Geometry.
  int ColWidths(int ACol) const {
    return ACol >= 0 && static_cast<std::size_t>(ACol) < colWidths_.size() ? colWidths_[ACol]
                                                                           : kDefaultColWidth;
  }
  void SetColWidths(int ACol, int width);
  // Every column back to the default width.
  void ResetColWidths();
  void SetClientSize(int width, int height);
  int ClientWidth() const { return clientWidth_; }
  int ClientHeight() const { return clientHeight_; }
  int LeftCol() const { return topLeft_.X; }
  int TopRow() const { return topLeft_.Y; }
  void SetLeftCol(int value);
  void SetTopRow(int value);
  int VisibleColCount() const;
  int VisibleRowCount() const;
  int MaxLeftCol() const;
  int MaxTopRow() const;
  // The cell's rectangle without grid lines, clipped to the client; all zero when hidden.
  TRect CellRect(int ACol, int ARow) const;
  TGridCoord MouseCoord(int X, int Y) const;
  // The cell a mouse point stands for during a press: the pressed cell while the mouse
  // is still where it was pressed, even when the press scrolled the grid.
  TGridCoord CellUnderMouse(int X, int Y) const;
  // Cells on screen, fixed ones excluded: the first and the last (partly) visible.
  TGridRect VisibleCells() const;

  // The column whose right edge a press at this point would drag, or -1: the edge must be
  // in the grid's top row or in a fixed row.
  int ColEdgeAt(int X, int Y) const;

  // Measuring text, for fitting columns; without one (headless) nothing is fitted.
  void SetTextMeasure(const TextMeasure* measure) { measure_ = measure; }
  // The column as wide as its widest text among the cells on screen and a bounded sample
  // of rows, at least kMinFitWidth and at most the client width.
  void FitColumn(int ACol);
  // After a load or a rotation: each of the first kFitColumns columns as wide as its text
  // in the sample rows, between the default width and a third of the client width.
  void FitColumnsToText();
  static constexpr int kMinFitWidth = 16;

  // Mouse gesture state; may be set before the press handling runs.
  TGridState GridState() const { return gridState_; }
  void SetGridState(TGridState state) { gridState_ = state; }

  // The cell editor.
  const CellEditorState& Editor() const { return editor_; }
  bool EditorMode() const { return editor_.Open; }
  void ShowEditor();
  // Writes the editor's text through SetEditText, then closes it.
  void HideEditor();
  // The view reports each change of the editor's text. Commas and CRs are taken out
  // with a warning beep: the file could not hold them.
  void EditorTextChanged(const std::string& typed);

  // Input, as plain values. CharInput is the character that follows a key press.
  virtual void KeyDown(TKey& Key, TShiftState Shift);
  virtual void KeyUp(TKey& Key, TShiftState Shift);
  virtual void KeyPress(TKeyChar& Key);
  void CharInput(TKeyChar ch);
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void MouseMove(TShiftState Shift, int X, int Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);

  virtual void Paint(Canvas& canvas);
  TColor Color = clWindow;
  bool Focused = false;

  // Hooks.
  virtual bool SelectCell(int ACol, int ARow);
  virtual void Click();
  virtual void DblClick();
  virtual void SetEditText(int ACol, int ARow, const std::string& Value);

  std::function<void(TObject*, int, int, bool&)> OnSelectCell;
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  std::function<void(TObject*, int, int, const std::string&)> OnSetEditText;

  void SetObserver(GridObserver* observer) { observer_ = observer; }
  void Invalidate();
  void InvalidateCell(int ACol, int ARow) { InvalidateRect({ACol, ARow, ACol, ARow}); }
  void InvalidateRect(const TGridRect& cells);

 protected:
  // The base SetEditText applied to every cell of rect, column by column, repainting
  // once; the fast path for filling large blocks. value must not point into the store.
  void SetEditTextBlock(const TGridRect& rect, std::string_view value);
  // The base SetEditText for a text held as a handle of `pool`, without the repaint:
  // for loops that repaint once when they are done (and then call
  // Store().compactIfWasteful()).
  void StoreEditText(int ACol, int ARow, TextHandle value, const TextPool& pool);
  // Closes the editor without writing its text (the cell was replaced under it).
  void DiscardEditor();
  // Tells the view that the values of these cells changed.
  void NotifyCellsChanged(const TGridRect& cells);
  void NotifyTableReset();

 private:
  void AfterCountChange();
  void ResetToFirstCell();
  void ScrollIntoView(TGridCoord cell);
  void ClampScroll();
  void NotifyScrolled();
  void NotifyEditor();
  void EditorTypeChar(TKeyChar ch);
  // Selects `rect` with the current cell at `cell`, one of its corners, asking SelectCell
  // first; the anchor goes to the opposite corner.
  void SelectBlockFrom(const TGridRect& rect, TGridCoord cell);
  // A press on a fixed cell: its column, its row, or the table from the corner.
  void SelectFromFixedCell(TGridCoord cell, bool extend);
  // The field that the editor's value makes in its cell.
  std::string FieldOfEditor(const std::string& value) const;
  TGridCoord NavigationTarget(TKey key, TShiftState shift) const;
  bool IsScrollableCell(TGridCoord cell) const;
  int ColLeft(int ACol) const;
  int RowTop(int ARow) const;
  int ColStep(int ACol) const { return ColWidths(ACol) + kGridLineWidth; }
  int FixedColsExtent() const;
  // The widest first line among these rows of the column, plus the text margins; reads at
  // most `limit` pixels' worth of each text.
  int WidestText(int ACol, const std::vector<int>& rows, int limit) const;
  std::vector<int> SampleRows() const;
  void PaintCells(Canvas& canvas, const TGridRect& visible);
  void PaintLines(Canvas& canvas, const TGridRect& visible);
  void PaintCurrentFrame(Canvas& canvas);

  CellStore store_;
  TableFormat format_;
  int colCount_ = 5;
  int rowCount_ = 5;
  int fixedCols_ = 1;
  int fixedRows_ = 1;
  TGridCoord current_{1, 1};
  TGridCoord anchor_{1, 1};
  TGridCoord topLeft_{1, 1};
  TGridOptions options_ =
      goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect;
  int clientWidth_ = 688;
  int clientHeight_ = 372;
  TGridState gridState_ = TGridState::gsNormal;
  TGridCoord pressPoint_{-1, -1};
  TGridCoord pressCell_{-1, -1};
  int sizingCol_ = -1;
  int sizingStartX_ = 0;
  int sizingStartWidth_ = 0;
  std::vector<int> colWidths_;  // Columns past its end have the default width.
  const TextMeasure* measure_ = nullptr;
  CellEditorState editor_;
  GridObserver* observer_ = nullptr;
};
