/*
 * A wrapping plain-text editor that reports only the user's edits. setText raises a flag that the
 * textChanged handler checks, and lastText_ drops signals whose plain text did not change. Pasted
 * text passes through pasteFilter first.
 */
#include "ui/CellEditor.h"

#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>

CellEditor::CellEditor(QWidget* parent) : QPlainTextEdit(parent) {
  setFrameShape(QFrame::NoFrame);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setTabChangesFocus(true);
  // The text starts where the cell's own text is drawn.
  document()->setDocumentMargin(1);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (settingText_) return;
    const QString now = toPlainText();
    if (now == lastText_) return;  // A change of format only.
    lastText_ = now;
    emit textEdited(now);
  });
}

void CellEditor::setText(const QString& text) {
  settingText_ = true;
  setPlainText(text);
  // Keeps the text as the document reads it back, so the next real edit is compared against that.
  lastText_ = toPlainText();
  settingText_ = false;
}

void CellEditor::deselect() {
  QTextCursor cursor = textCursor();
  cursor.clearSelection();
  setTextCursor(cursor);
}

void CellEditor::setCursorPosition(int position) {
  QTextCursor cursor = textCursor();
  // characterCount includes a final paragraph separator, so for "abc" it is 4 and positions clamp
  // to 0..3.
  cursor.setPosition(std::clamp(position, 0, static_cast<int>(document()->characterCount() - 1)));
  setTextCursor(cursor);
}

bool CellEditor::canMoveLine(bool up) const {
  QTextCursor probe = textCursor();
  return probe.movePosition(up ? QTextCursor::Up : QTextCursor::Down);
}

void CellEditor::insertFromMimeData(const QMimeData* source) {
  if (!source || !source->hasText()) return;
  const QString text = pasteFilter ? pasteFilter(source->text()) : source->text();
  if (!text.isEmpty()) textCursor().insertText(text);
  ensureCursorVisible();
}
