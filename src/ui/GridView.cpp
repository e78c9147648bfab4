#include "ui/GridView.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <limits>

#include "basegrid/FieldText.h"
#include "platform/Dialogs.h"
#include "ui/KeyMapping.h"
#include "ui/QtCanvas.h"
#include "ui/WaitCursor.h"

GridView::GridView(TStringGrid& grid, QWidget* parent)
    : QAbstractScrollArea(parent), grid_(grid), editor_(new CellEditor(viewport())) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);  // Composed and dead-key characters arrive here.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // An empty range (the table fits) hides the bar.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  editor_->hide();
  editor_->installEventFilter(this);
  editor_->pasteFilter = [this](const QString& text) { return pastedText(text); };
  connect(editor_, &CellEditor::textEdited, this, [this](const QString& text) {
    const WaitCursor wait;  // Typing into a selected block fills all of it.
    RunHandler([&] { editorEdited(text); });
    placeEditor();  // The box grows with the text.
  });
  installGridAccessibility();
  viewport()->setMouseTracking(true);  // The cursor tells where a column's edge can be caught.
  grid_.SetTextMeasure(&measure_);
  grid_.SetObserver(this);
  syncScrollBars();
}

GridView::~GridView() {
  grid_.SetObserver(nullptr);
  grid_.SetTextMeasure(nullptr);
}

// ---- Painting and geometry ----------------------------------------------------------

void GridView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  const QPalette colors = palette();
  QtCanvas canvas(painter, grid_.Format().Encoding, &colors);
  try {
    grid_.Paint(canvas);
    paintFailed_ = false;
  } catch (...) {
    // A box opened inside a paint would paint again under it: it opens afterwards, and
    // once for a run of failing paints.
    if (paintFailed_) return;
    paintFailed_ = true;
    QMetaObject::invokeMethod(
        this, [error = std::current_exception()] { ShowException(error); }, Qt::QueuedConnection);
  }
}

void GridView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  RunHandler([this] { grid_.SetClientSize(viewport()->width(), viewport()->height()); });
}

void GridView::scrollContentsBy(int, int) {
  if (syncing_) return;
  RunHandler([this] {
    grid_.SetLeftCol(horizontalScrollBar()->value());
    grid_.SetTopRow(verticalScrollBar()->value());
  });
}

void GridView::syncScrollBars() {
  syncing_ = true;
  horizontalScrollBar()->setRange(grid_.FixedCols(), grid_.MaxLeftCol());
  horizontalScrollBar()->setPageStep(std::max(grid_.VisibleColCount(), 1));
  horizontalScrollBar()->setValue(grid_.LeftCol());
  verticalScrollBar()->setRange(grid_.FixedRows(), grid_.MaxTopRow());
  verticalScrollBar()->setPageStep(std::max(grid_.VisibleRowCount(), 1));
  verticalScrollBar()->setValue(grid_.TopRow());
  syncing_ = false;
}

// ---- Notices from the model ---------------------------------------------------------

void GridView::gridInvalidated() {
  viewport()->update();
  accessEvents_.stateChanged();
}

void GridView::cellsInvalidated(const TGridRect& cells) {
  const TGridRect visible = grid_.VisibleCells();
  const bool touchesScrollable = cells.Right >= visible.Left && cells.Left <= visible.Right &&
                                 cells.Bottom >= visible.Top && cells.Top <= visible.Bottom;
  const bool touchesFixed = cells.Left < grid_.FixedCols() || cells.Top < grid_.FixedRows();
  if (touchesScrollable || touchesFixed) viewport()->update();
  accessEvents_.stateChanged();
}

void GridView::gridScrolled() {
  syncScrollBars();
  placeEditor();
  viewport()->update();
  accessEvents_.stateChanged();
  emit layoutChanged();
}

void GridView::cellsChanged(const TGridRect& cells) {
  accessEvents_.cellsChanged(cells);
}

void GridView::tableReset() {
  accessEvents_.tableReset();
}

void GridView::editorChanged() {
  const CellEditorState& state = grid_.Editor();
  if (!state.Open) {
    // The grid takes the focus back before the editor hides: hiding it first would hand
    // the focus to the next widget for a moment, and a screen reader would name that one.
    if (editor_->hasFocus()) setFocus();
    editor_->hide();
    return;
  }
  editor_->setAccessibleName(QStringLiteral("Cell ") + cellName(state.Cell.X, state.Cell.Y));
  if (!editor_->isVisible()) {
    editorBreak_ = state.Text.find("\r\n") != std::string::npos ? QStringLiteral("\r\n")
                                                                : QStringLiteral("\n");
  }
  const QString text = editorTextOf(state.Text);
  if (editor_->text() != text) editor_->setText(text);
  if (state.AllSelected) {
    editor_->selectAll();
  } else {
    editor_->deselect();
    editor_->setCursorPosition(static_cast<int>(editor_->text().size()));
  }
  placeEditor();
  editor_->show();
  editor_->setFocus();
}

// What the table cannot hold (a character outside its encoding, a comma, a CR) is
// refused with a beep; the editor then shows what the cell really got.
void GridView::editorEdited(const QString& text) {
  std::size_t dropped = 0;
  QString value = text;
  if (editorBreak_ != QStringLiteral("\n")) value.replace(QLatin1Char('\n'), editorBreak_);
  const std::string bytes = cellBytes(value, grid_.Format().Encoding, dropped);
  if (dropped != 0) MessageBeep(MB_ICONWARNING);
  grid_.EditorTextChanged(bytes);
  const QString kept = editorTextOf(grid_.Editor().Text);
  if (!grid_.EditorMode() || kept == text) return;
  const qsizetype cursor = editor_->cursorPosition() - (text.size() - kept.size());
  editor_->setText(kept);
  editor_->setCursorPosition(static_cast<int>(std::clamp<qsizetype>(cursor, 0, kept.size())));
}

QString GridView::editorTextOf(const std::string& value) const {
  QString text = cellText(value, grid_.Format().Encoding);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

// A paste loses what the table cannot hold with one beep, before it reaches the editor,
// which would take a CR for a line break of its own.
QString GridView::pastedText(const QString& text) {
  const TableFormat& format = grid_.Format();
  QString kept;
  kept.reserve(text.size());
  bool dropped = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text[i];
    if (ch == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n') &&
        FormatHolds('\n', format) && format.Quoted) {
      continue;  // The LF that follows is the line break.
    }
    if (ch.unicode() < 128 && !FormatHolds(ch.unicode(), format)) {
      dropped = true;
      continue;
    }
    kept += ch;
  }
  if (dropped) MessageBeep(MB_ICONWARNING);
  return kept;
}

// A text that fits its cell on one line is edited in the cell. Any other gets a box as
// wide as its longest line, up to two thirds of the grid, and as high as its wrapped
// lines, up to the grid's height, kept inside the grid.
void GridView::placeEditor() {
  if (!grid_.EditorMode()) return;
  const TGridCoord cell = grid_.Editor().Cell;
  const TRect r = grid_.CellRect(cell.X, cell.Y);
  const QRect cellRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
  const QRect area = viewport()->rect();
  const QString text = editor_->text();
  const QFontMetrics metrics(editor_->font());
  const int pad = 2 * static_cast<int>(editor_->document()->documentMargin()) + 8;
  // Measuring a huge text would stall every keystroke: past this it takes the whole grid.
  constexpr qsizetype kMeasuredChars = 20000;
  const bool huge = text.size() > kMeasuredChars;
  const bool multiLine = text.contains(QLatin1Char('\n'));
  int widest = 0;
  if (!huge) {
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
      widest = std::max(widest, metrics.horizontalAdvance(line.toString()));
    }
  }
  if (!huge && !multiLine && widest + pad <= cellRect.width()) {
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setGeometry(cellRect);
    return;
  }
  // A box over other cells needs an edge to tell where it ends.
  editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  editor_->setFrameShape(QFrame::Box);
  const int maxWidth = std::max(cellRect.width(), std::max(area.width() * 2 / 3, 320));
  const int width = std::min(huge ? maxWidth : std::clamp(widest + pad, cellRect.width(), maxWidth),
                             area.width());
  int height = area.height();
  if (!huge) {
    const QRect wrapped = metrics.boundingRect(QRect(0, 0, width - pad, area.height() * 4),
                                               Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
    height = std::clamp(wrapped.height() + pad, cellRect.height(), area.height());
  }
  const int x = std::clamp(cellRect.left(), 0, std::max(area.width() - width, 0));
  const int y = std::clamp(cellRect.top(), 0, std::max(area.height() - height, 0));
  editor_->setGeometry(x, y, width, height);
}

void GridView::typeLineBreak() {
  if (!(grid_.Options() & goEditing)) {
    MessageBeep(MB_ICONWARNING);
    return;
  }
  const TableFormat& format = grid_.Format();
  if (!FormatHolds('\n', format)) {
    MessageDlg("A cell of this table cannot hold a line break: in its format (" +
                   DescribeFormat(format) + ") every line break ends a row",
               TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK);
    return;
  }
  if (!grid_.EditorMode()) {
    grid_.ShowEditor();
    editor_->setCursorPosition(static_cast<int>(editor_->text().size()));
  }
  if (grid_.EditorMode()) editor_->insertPlainText(QStringLiteral("\n"));
}

void GridView::focusWanted() {
  setFocus();
}

// ---- Input --------------------------------------------------------------------------

// Every handler runs its model calls through RunHandler: an exception ends the command
// in the error box, never in Qt's event loop.
void GridView::keyPressEvent(QKeyEvent* event) {
  // Keys run the grid's commands, which on a big table can take a while.
  const WaitCursor wait;
  RunHandler([&] {
    const bool altEnter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                          (event->modifiers() & Qt::AltModifier);
    if (altEnter) {
      typeLineBreak();
      return;
    }
    TKey key = virtualKeyOf(*event);
    const TShiftState shift = shiftStateOf(event->modifiers());
    // Shift+Space selects rows; its space is no character to type.
    const bool selects = TStringGrid::IsWholeLinesKey(key, shift);
    if (key != 0) grid_.KeyDown(key, shift);
    const TKeyChar ch = characterOf(*event);
    if (ch != 0 && !selects) grid_.CharInput(ch);
  });
  event->accept();
}

void GridView::inputMethodEvent(QInputMethodEvent* event) {
  const WaitCursor wait;
  RunHandler([&] {
    for (const uint ch : event->commitString().toUcs4()) {
      if (ch >= 32) grid_.CharInput(static_cast<TKeyChar>(ch));
    }
  });
  event->accept();
}

void GridView::keyReleaseEvent(QKeyEvent* event) {
  RunHandler([&] {
    TKey key = virtualKeyOf(*event);
    if (key != 0) grid_.KeyUp(key, shiftStateOf(event->modifiers()));
  });
  event->accept();
}

bool GridView::focusNextPrevChild(bool next) {
  if (grid_.Options() & goTabs) return false;
  return QAbstractScrollArea::focusNextPrevChild(next);
}

void GridView::sendMouse(QMouseEvent* event, bool press, bool doubleClick) {
  RunHandler([&] { sendMouseToModel(event, press, doubleClick); });
}

void GridView::sendMouseToModel(QMouseEvent* event, bool press, bool doubleClick) {
  const QPoint p = event->position().toPoint();
  TShiftState shift = shiftStateOf(event->modifiers());
  if (doubleClick) shift |= ssDouble;
  const TMouseButton button = event->button() == Qt::RightButton    ? TMouseButton::mbRight
                              : event->button() == Qt::MiddleButton ? TMouseButton::mbMiddle
                                                                    : TMouseButton::mbLeft;
  if (press) {
    grid_.MouseDown(button, shift, p.x(), p.y());
  } else {
    grid_.MouseUp(button, shift, p.x(), p.y());
  }
}

void GridView::mousePressEvent(QMouseEvent* event) {
  sendMouse(event, true, false);
}
void GridView::mouseDoubleClickEvent(QMouseEvent* event) {
  sendMouse(event, true, true);
}
void GridView::mouseReleaseEvent(QMouseEvent* event) {
  sendMouse(event, false, false);
  showEdgeCursor(event->position().toPoint());
}

void GridView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  RunHandler([&] { grid_.MouseMove(shiftStateOf(event->modifiers()), p.x(), p.y()); });
  showEdgeCursor(p);
}

void GridView::showEdgeCursor(const QPoint& p) {
  if (grid_.GridState() == TGridState::gsColSizing || grid_.ColEdgeAt(p.x(), p.y()) >= 0) {
    viewport()->setCursor(Qt::SplitHCursor);
  } else {
    viewport()->unsetCursor();
  }
}

void GridView::focusInEvent(QFocusEvent* event) {
  grid_.Focused = true;
  viewport()->update();
  QAbstractScrollArea::focusInEvent(event);
  accessEvents_.focusIn();
}

void GridView::focusOutEvent(QFocusEvent* event) {
  grid_.Focused = false;
  viewport()->update();
  QAbstractScrollArea::focusOutEvent(event);
}

// The open editor keeps the keys a line edit uses and hands the grid only the rest.
bool GridView::forwardEditorKey(QKeyEvent* event) {
  const auto mods =
      event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (mods & Qt::AltModifier) {
        typeLineBreak();
      } else {
        grid_.CharInput('\r');
      }
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
      // Inside a text of several lines the arrows move between them; from its first
      // (last) line they move to the next cell, as in a one-line cell.
      if (mods == Qt::NoModifier && editor_->canMoveLine(event->key() == Qt::Key_Up)) {
        return false;
      }
      break;
    case Qt::Key_Escape:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      if (mods & Qt::AltModifier) return false;
      if (!(grid_.Options() & goTabs)) {
        // The window takes Tab to move the focus on, from the editor as from the grid;
        // the text typed stays in its cell.
        TKey key = virtualKeyOf(*event);
        grid_.KeyDown(key, shiftStateOf(event->modifiers()));
        grid_.HideEditor();
        focusNextPrevChild(event->key() == Qt::Key_Tab && !(mods & Qt::ShiftModifier));
        return true;
      }
      break;
    case Qt::Key_Insert:
      if (mods != Qt::NoModifier) return false;
      break;
    default:
      return false;
  }
  TKey key = virtualKeyOf(*event);
  grid_.KeyDown(key, shiftStateOf(event->modifiers()));
  return true;
}

bool GridView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_) {
    if (event->type() == QEvent::KeyPress) {
      bool used = true;
      const WaitCursor wait;
      RunHandler([&] { used = forwardEditorKey(static_cast<QKeyEvent*>(event)); });
      return used;
    }
    if (event->type() == QEvent::FocusOut) {
      const auto reason = static_cast<QFocusEvent*>(event)->reason();
      // Leaving the grid altogether closes the editor; its text is already in the cell.
      if (reason != Qt::PopupFocusReason && !hasFocus()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
              if (!hasFocus() && !editor_->hasFocus()) RunHandler([this] { grid_.HideEditor(); });
            },
            Qt::QueuedConnection);
      }
    }
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}
