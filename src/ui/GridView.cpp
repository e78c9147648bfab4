#include "ui/GridView.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <limits>

#include "platform/Dialogs.h"
#include "ui/KeyMapping.h"
#include "ui/QtCanvas.h"
#include "ui/WaitCursor.h"

GridView::GridView(TStringGrid& grid, QWidget* parent)
    : QAbstractScrollArea(parent), grid_(grid), editor_(new QLineEdit(viewport())) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);  // Composed and dead-key characters arrive here.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // An empty range (the table fits) hides the bar.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  editor_->hide();
  editor_->setFrame(false);
  // A line edit cuts its text at 32767 characters unless told otherwise; a cell may be
  // longer, and no character of a cell decodes to more than one unit per byte.
  editor_->setMaxLength(std::numeric_limits<int>::max());
  editor_->installEventFilter(this);
  connect(editor_, &QLineEdit::textEdited, this, [this](const QString& text) {
    const WaitCursor wait;  // Typing into a selected block fills all of it.
    RunHandler([&] { editorEdited(text); });
  });
  installGridAccessibility();
  grid_.SetObserver(this);
  syncScrollBars();
}

GridView::~GridView() {
  grid_.SetObserver(nullptr);
}

// ---- Painting and geometry ----------------------------------------------------------

void GridView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  QtCanvas canvas(painter, grid_.Format().Encoding);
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
  const QString text = cellText(state.Text, grid_.Format().Encoding);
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
  const std::string bytes = cellBytes(text, grid_.Format().Encoding, dropped);
  if (dropped != 0) MessageBeep(MB_ICONWARNING);
  grid_.EditorTextChanged(bytes);
  const QString kept = cellText(grid_.Editor().Text, grid_.Format().Encoding);
  if (!grid_.EditorMode() || kept == text) return;
  const qsizetype cursor = editor_->cursorPosition() - (text.size() - kept.size());
  editor_->setText(kept);
  editor_->setCursorPosition(static_cast<int>(std::clamp<qsizetype>(cursor, 0, kept.size())));
}

void GridView::placeEditor() {
  if (!grid_.EditorMode()) return;
  const TGridCoord cell = grid_.Editor().Cell;
  const TRect r = grid_.CellRect(cell.X, cell.Y);
  editor_->setGeometry(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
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
    TKey key = virtualKeyOf(*event);
    if (key != 0) grid_.KeyDown(key, shiftStateOf(event->modifiers()));
    const TKeyChar ch = characterOf(*event);
    if (ch != 0) grid_.CharInput(ch);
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
}

void GridView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  RunHandler([&] { grid_.MouseMove(shiftStateOf(event->modifiers()), p.x(), p.y()); });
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
      grid_.CharInput('\r');
      return true;
    case Qt::Key_Escape:
    case Qt::Key_Up:
    case Qt::Key_Down:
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
