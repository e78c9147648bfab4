// TForm1: the main window with its four commands, two file dialogs and settings file.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <string>

#include "grid/UEditGrid.h"
#include "platform/FormStorage.h"
#include "ui/GridView.h"
#include "ui/QtDialogs.h"

class TForm1 final : public QWidget {
  Q_OBJECT

 public:
  // fileDialogs answers the open and save dialogs; null runs Qt's own.
  explicit TForm1(FileDialogRunner* fileDialogs = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;

  void btnLoadClick();
  void btnSaveClick();
  void cbxEditClick();
  void btnRotateClick();
  void LoadFile(const std::string& FileName);
  // False when the user cancelled the save; failures throw.
  bool SaveFile(const std::string& FileName);

  // How long Load and Save run before their progress dialog shows, in milliseconds.
  int ProgressDelay = 500;

  // Components, in the window's order.
  QWidget* pnlControls;
  QPushButton* btnLoad;
  QPushButton* btnSave;
  QCheckBox* cbxEdit;
  QLabel* lblFileName;
  TFileDialog odFiles;
  TFileDialog sdFiles;
  QPushButton* btnRotate;
  FormStorage FormStorage1;
  TEditStringGrid sgData;
  GridView* sgDataView;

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

  void RestoreSettings();
  void FitDesignedPlacement();
  void SettleFrame();
  WindowPlacement CurrentPlacement() const;
  void ApplyPlacement(const WindowPlacement& placement);
  ScreenMetrics Screen() const;
  QMargins FrameMargins() const;

  std::unique_ptr<FileDialogRunner> ownDialogs_;
  FileDialogRunner* fileDialogs_;
  bool firstShown_ = false;
  bool working_ = false;   // A load or save runs and lets events through.
  std::string tableFile_;  // The file the table was loaded from or last saved to.
  int partialLines_ = 0;   // Lines read when the load of tableFile_ ended early; 0 if whole.
  bool minimizeAfterShow_ = false;
  // The designed placement is to be fitted again once the frame is known.
  bool fitDesigned_ = false;
  QSize pendingOuterSize_;  // Outer size still to apply once the frame is known.
  QPoint restoredPos_;      // Where the restored normal window goes, frame included.
  QMargins normalMargins_;  // The frame as last seen around the normal window.
};
