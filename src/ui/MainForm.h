// TForm1: the main window with its four commands, two file dialogs and settings file.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/Recovery.h"
#include "grid/UEditGrid.h"
#include "platform/FileIO.h"
#include "platform/FormStorage.h"
#include "ui/GridView.h"
#include "ui/QtDialogs.h"

class FindBox;

class TForm1 final : public QWidget {
  Q_OBJECT

 public:
  // fileDialogs answers the open and save dialogs; null runs Qt's own.
  explicit TForm1(FileDialogRunner* fileDialogs = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;

  void btnLoadClick();
  void btnSaveClick();
  void cbxEditClick();
  // Keeps the first row in view as the table's header, or lets it scroll with the rest.
  void cbxHeaderClick();
  void btnRotateClick();
  void LoadFile(const std::string& FileName);
  // Opens a file named when the program was started, as Load would: failures go to the
  // error box, and the open dialog starts from it next time.
  void OpenAtStart(const std::string& FileName);
  // Opens a file dropped onto the window, as Load would: unsaved changes are asked about
  // first.
  void OpenDropped(const std::string& FileName);
  // Tells the table's format in lblFormat.
  void ShowFormat();
  // False when the user cancelled the save; failures throw.
  bool SaveFile(const std::string& FileName);

  // How long Load and Save run before their progress dialog shows, in milliseconds.
  int ProgressDelay = 500;

  // Components, in the window's order.
  QWidget* pnlControls;
  QPushButton* btnLoad;
  QPushButton* btnSave;
  QCheckBox* cbxEdit;
  // The first row as a header: ticked exactly while the grid has a fixed row. A load
  // leaves no fixed row, so it clears the box; a rotation keeps the fixed row, unless the
  // table then has one row.
  QCheckBox* cbxHeader;
  QLabel* lblFileName;
  QLabel* lblFormat;  // The table's format: encoding, line ends, quoting.
  TFileDialog odFiles;
  TFileDialog sdFiles;
  QPushButton* btnRotate;
  FormStorage FormStorage1;
  TEditStringGrid sgData;
  GridView* sgDataView;
  FindBox* findBox;  // Ctrl+F.

  void setVisible(bool visible) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The Save command: the save dialog, then the save; true when the table was saved.
  bool SaveCommand();
  // Asks about unsaved changes; true when the caller may drop the table.
  bool ConfirmDiscard();
  // Asks before a save replaces a file: one that is not the table's own, or the table's
  // own when the table holds only part of it. True when the save may go on.
  bool ConfirmSaveTarget(const std::string& FileName);
  // The label names the table's own file, and says when the table holds only part of it.
  void ShowTableFile();
  // The header box as the grid is now.
  void ShowHeaderState();

  void RestoreSettings();
  void FitDesignedPlacement();
  void SettleFrame();
  WindowPlacement CurrentPlacement() const;
  void ApplyPlacement(const WindowPlacement& placement);
  ScreenMetrics Screen() const;
  QMargins FrameMargins() const;

  // Kept in MainFormSafety.cpp: the table's own file, recovery files, ending signals.
  // A save onto the table's own file that another program changed since asks first.
  bool MayReplace(const std::string& FileName);
  void RememberOwnFile(const std::string& FileName, std::optional<FileIdentity> identity);
  // Writes a changed table to a recovery file, when the window is ended from outside.
  void KeepUnsavedTable();
  // At start: saves a former run left unfinished, then the tables it kept.
  void OfferRecovery();
  void OpenRecovered(const RecoveredTable& table);

  std::string ownFile_;                      // The file the table was read from or saved to,
  std::optional<FileIdentity> ownIdentity_;  // as it was then.
  bool loading_ = false;  // The table is being replaced by a load: nothing to keep.
  QObject* endWatch_ = nullptr;

  std::unique_ptr<FileDialogRunner> ownDialogs_;
  FileDialogRunner* fileDialogs_;
  bool firstShown_ = false;
  bool working_ = false;  // A load or save runs and lets events through.
  int partialLines_ = 0;  // Lines read when the load of ownFile_ ended early; 0 if whole.
  bool minimizeAfterShow_ = false;
  // The designed placement is to be fitted again once the frame is known.
  bool fitDesigned_ = false;
  QSize pendingOuterSize_;  // Outer size still to apply once the frame is known.
  QPoint restoredPos_;      // Where the restored normal window goes, frame included.
  QMargins normalMargins_;  // The frame as last seen around the normal window.
};
