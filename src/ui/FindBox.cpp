/*
 * A find box that stays open beside the grid. Shortcuts on the main window open it or repeat the
 * search. FindNext closes the cell editor and encodes the text in the table's encoding. It then
 * runs FindValue from the current cell under a wait cursor and a progress dialog and makes the
 * match the current cell. KeepClearOfCurrentCell then moves the box off that cell, using
 * CurrentCellOnScreen.
 */
#include "ui/FindBox.h"

#include <QGridLayout>
#include <QScreen>
#include <QShortcut>
#include <algorithm>
#include <optional>
#include <string>

#include "app/FindValue.h"
#include "basegrid/TextCodec.h"
#include "platform/Dialogs.h"
#include "ui/ProgressDialog.h"
#include "ui/WaitCursor.h"

FindBox::FindBox(TStringGrid& grid, QWidget* window) : QDialog(window), grid_(grid) {
  setWindowTitle(QStringLiteral("Find"));
  edtText = new QLineEdit(this);
  cbxMatchCase = new QCheckBox(QStringLiteral("Match &case"), this);
  btnNext = new QPushButton(QStringLiteral("&Next"), this);
  btnPrevious = new QPushButton(QStringLiteral("&Previous"), this);
  lblNote = new QLabel(this);
  lblNote->setTextFormat(Qt::PlainText);
  btnNext->setDefault(true);  // Enter in the text finds the next cell.
  btnPrevious->setAutoDefault(false);
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Find:"), this), 0, 0);
  layout->addWidget(edtText, 0, 1, 1, 2);
  layout->addWidget(cbxMatchCase, 1, 1, 1, 2);
  layout->addWidget(btnNext, 0, 3);
  layout->addWidget(btnPrevious, 1, 3);
  layout->addWidget(lblNote, 2, 0, 1, 4);
  // Wide enough for the longest note, so the box keeps its size when a note appears.
  lblNote->setMinimumWidth(
      fontMetrics().horizontalAdvance(QStringLiteral("Passed the start; continued from the end")));

  connect(btnNext, &QPushButton::clicked, this, [this] { FindNext(false); });
  connect(btnPrevious, &QPushButton::clicked, this, [this] { FindNext(true); });
  connect(edtText, &QLineEdit::textEdited, lblNote, &QLabel::clear);
  // The keys work in the window and in the box alike.
  auto* open = new QShortcut(QKeySequence::Find, window);
  open->setContext(Qt::ApplicationShortcut);
  connect(open, &QShortcut::activated, this, [this] { Open(); });
  // F3 finds forward and Shift+F3 backward; with no text either one opens the box instead.
  for (const bool backward : {false, true}) {
    auto* again = new QShortcut(
        backward ? QKeySequence(Qt::SHIFT | Qt::Key_F3) : QKeySequence(Qt::Key_F3), window);
    again->setContext(Qt::ApplicationShortcut);
    connect(again, &QShortcut::activated, this, [this, backward] {
      if (edtText->text().isEmpty()) {
        Open();
      } else {
        FindNext(backward);
      }
    });
  }
}

void FindBox::Open() {
  show();
  // After show, because KeepClearOfCurrentCell does nothing while the box is hidden.
  KeepClearOfCurrentCell();
  raise();
  activateWindow();
  edtText->setFocus();
  edtText->selectAll();
}

void FindBox::FindNext(bool backward) {
  // Next or F3 arriving while a search is still under way is ignored.
  if (searching_) return;
  RunHandler([&] {
    const QString text = edtText->text();
    if (text.isEmpty()) {
      lblNote->setText(QStringLiteral("Type the text to find"));
      return;
    }
    // The open editor's text is the cell's, as Enter would leave it.
    grid_.HideEditor();
    // A character the table's encoding cannot hold is in no cell.
    const std::optional<std::string> bytes =
        EncodeText(text.toStdU32String(), grid_.Format().Encoding);
    // Left unfound when encoding failed, so the note reads Not found and no search runs.
    FindResult found;
    if (bytes) {
      searching_ = true;
      // Done clears searching_ on every way out of this block, the cancel return and exceptions
      // included.
      struct Done {
        bool& flag;
        ~Done() { flag = false; }
      } done{searching_};
      WaitCursor wait;
      ProgressDialog progress(this, QStringLiteral("Searching for ") + text,
                              ProgressDialog::Unit::Rows, ProgressDelay);
      try {
        found = FindValue(grid_, {*bytes, cbxMatchCase->isChecked(), backward},
                          {grid_.Col(), grid_.Row()}, &progress);
      } catch (const ECancelled&) {
        lblNote->setText(QStringLiteral("Search stopped"));
        return;
      }
    }
    if (!found.Found) {
      lblNote->setText(QStringLiteral("Not found"));
      return;
    }
    if (found.Wrapped) {
      lblNote->setText(backward ? QStringLiteral("Passed the start; continued from the end")
                                : QStringLiteral("Passed the end; continued from the start"));
    } else {
      lblNote->clear();
    }
    // As the keys move the current cell: asked first, told afterwards.
    if (grid_.FocusCell(found.Cell.X, found.Cell.Y, false)) grid_.Click();
    KeepClearOfCurrentCell();
  });
}

// Below the cell if the box fits there on the screen, else above it, else beside it.
void FindBox::KeepClearOfCurrentCell() {
  if (!CurrentCellOnScreen || !isVisible()) return;
  const QRect cell = CurrentCellOnScreen();
  const QRect frame = frameGeometry();
  // Nothing to do when the cell is not shown or the box does not cover it.
  if (cell.isEmpty() || !frame.intersects(cell)) return;
  const QScreen* where = screen();
  // Without a screen, the room is a 16384-pixel square from the box's corner, so only the cell
  // limits where it may go.
  const QRect room =
      where ? where->availableGeometry() : QRect(frame.topLeft(), QSize(1 << 14, 1 << 14));
  constexpr int kGap = 8;
  // The current position is clamped into the screen, so places above and below keep its column and
  // places beside keep its row; max puts a box wider than the screen at the left edge.
  const int x =
      std::clamp(frame.left(), room.left(), std::max(room.right() - frame.width(), room.left()));
  const int y =
      std::clamp(frame.top(), room.top(), std::max(room.bottom() - frame.height(), room.top()));
  // These are tried in order: below, above, right and left of the cell. The first that lies wholly
  // on the screen without touching the cell wins; if none fits, the box stays put.
  const QPoint places[] = {
      {x, cell.bottom() + 1 + kGap},
      {x, cell.top() - kGap - frame.height()},
      {cell.right() + 1 + kGap, y},
      {cell.left() - kGap - frame.width(), y},
  };
  for (const QPoint& place : places) {
    const QRect moved(place, frame.size());
    if (room.contains(moved) && !moved.intersects(cell)) {
      // move() places the frame's top-left corner, as frameGeometry() reads it.
      move(place);
      return;
    }
  }
}
