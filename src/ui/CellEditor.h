// CellEditor: the in-place editor of a cell. A short text edits in the cell itself; a
// long or multi-line one in a box that grows, wrapped, to show it whole.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <functional>

class CellEditor final : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit CellEditor(QWidget* parent);

  QString text() const { return toPlainText(); }
  // Replaces the text without reporting it as an edit.
  void setText(const QString& text);
  void deselect();
  int cursorPosition() const { return textCursor().position(); }
  void setCursorPosition(int position);
  // Whether the caret can move a line up (down) inside the text.
  bool canMoveLine(bool up) const;

  // Pasted text passes through this first: what the table cannot hold is taken out.
  std::function<QString(const QString&)> pasteFilter;

 signals:
  // The user changed the text: typed, deleted, pasted.
  void textEdited(const QString& text);

 protected:
  void insertFromMimeData(const QMimeData* source) override;

 private:
  bool settingText_ = false;
  QString lastText_;
};
