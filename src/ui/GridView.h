// GridView: shows a TStringGrid model and turns Qt input into the model's input calls.
#pragma once

#include <QAbstractScrollArea>
#include <QLineEdit>

#include "basegrid/StringGrid.h"
#include "ui/GridAccessible.h"

class GridView final : public QAbstractScrollArea, private GridObserver {
  Q_OBJECT

 public:
  explicit GridView(TStringGrid& grid, QWidget* parent = nullptr);
  ~GridView() override;

  TStringGrid& grid() { return grid_; }
  const TStringGrid& grid() const { return grid_; }
  QLineEdit* cellEditor() { return editor_; }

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
  void sendMouse(QMouseEvent* event, bool press, bool doubleClick);
  void sendMouseToModel(QMouseEvent* event, bool press, bool doubleClick);
  bool forwardEditorKey(QKeyEvent* event);

  TStringGrid& grid_;
  QLineEdit* editor_;
  GridAccessEvents accessEvents_{*this, grid_};
  bool syncing_ = false;
  bool paintFailed_ = false;
};
