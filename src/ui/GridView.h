// GridView: shows a TStringGrid model and turns Qt input into the model's input calls.
#pragma once

#include <QAbstractScrollArea>

#include "basegrid/StringGrid.h"
#include "ui/CellEditor.h"
#include "ui/GridAccessible.h"
#include "ui/QtCanvas.h"

class GridView final : public QAbstractScrollArea, private GridObserver {
  Q_OBJECT

 public:
  explicit GridView(TStringGrid& grid, QWidget* parent = nullptr);
  ~GridView() override;

  TStringGrid& grid() { return grid_; }
  const TStringGrid& grid() const { return grid_; }
  CellEditor* cellEditor() { return editor_; }
  // Alt+Enter: a line break into the open editor where the table's format keeps one;
  // elsewhere a box says why not.
  void typeLineBreak();

 signals:
  // Counts, fixed rows and columns, scroll position or client size changed.
  void layoutChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void gridInvalidated() override;
  void cellsInvalidated(const TGridRect& cells) override;
  void gridScrolled() override;
  void editorChanged() override;
  void focusWanted() override;
  void cellsChanged(const TGridRect& cells) override;
  void tableReset() override;

  void syncScrollBars();
  void placeEditor();
  void editorEdited(const QString& text);
  // Cell bytes as the editor shows them, and back: a CR LF line break is one line break.
  QString editorTextOf(const std::string& value) const;
  QString pastedText(const QString& text);
  void sendMouse(QMouseEvent* event, bool press, bool doubleClick);
  void sendMouseToModel(QMouseEvent* event, bool press, bool doubleClick);
  bool forwardEditorKey(QKeyEvent* event);
  // The sizing cursor over a column's edge in the top row, and while one is dragged.
  void showEdgeCursor(const QPoint& p);

  TStringGrid& grid_;
  CellEditor* editor_;
  // How the open cell's own line breaks are written: CR LF when its value had them.
  QString editorBreak_ = QStringLiteral("\n");
  GridAccessEvents accessEvents_{*this, grid_};
  QtTextMeasure measure_{*this};
  bool syncing_ = false;
  bool paintFailed_ = false;
};
