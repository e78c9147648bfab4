// FindBox: the small find window beside the table (Ctrl+F), with Next and Previous.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "basegrid/StringGrid.h"

// Not modal: the table stays in use while it shows. Ctrl+F in the window opens it, F3 and
// Shift+F3 find the next and the previous cell in either window, and Enter in the box
// finds the next. A long search shows the wait cursor and, after ProgressDelay, a dialog
// whose Cancel (or Escape) stops it.
class FindBox final : public QDialog {
  Q_OBJECT

 public:
  FindBox(TStringGrid& grid, QWidget* window);

  // Shows the box with its text selected, or brings it to the front.
  void Open();
  // Makes the next (previous) cell whose value holds the text the current cell; the note
  // says when the search went round the end, or found nothing.
  void FindNext(bool backward);

  int ProgressDelay = 500;
  // Where the current cell is on the screen (empty when it is not shown): the box moves
  // off it, so that it never hides the cell it found.
  std::function<QRect()> CurrentCellOnScreen;

  QLineEdit* edtText;
  QCheckBox* cbxMatchCase;
  QPushButton* btnNext;
  QPushButton* btnPrevious;
  QLabel* lblNote;

 private:
  void KeepClearOfCurrentCell();
  TStringGrid& grid_;
  bool searching_ = false;
};
