// The real message boxes and file dialogs, built on Qt's own widgets.
#pragma once

#include <string>

#include "platform/Dialogs.h"

class QWidget;

class QtDialogs final : public DialogService {
 public:
  TModalResult ShowMessageBox(const DialogRequest& request) override;
  void Beep(unsigned type) override;
};

// An open or save dialog's settings: the last name chosen, the filter list
// ("description|pattern|..."), and the 1-based entry selected in it.
struct TFileDialog {
  std::string FileName;
  std::string Filter;
  int FilterIndex = 1;
};

class FileDialogRunner {
 public:
  virtual ~FileDialogRunner() = default;
  // Runs the dialog; on OK stores the chosen path and filter entry and returns true.
  virtual bool Execute(TFileDialog& dialog, bool save, QWidget* parent) = 0;
};

// Qt's own dialog (never the native one): no existence check, no overwrite question,
// no default extension, resizable, starting from the dialog's last file name. It tells
// files apart by name and kind only, never by reading them.
class QtFileDialogRunner final : public FileDialogRunner {
 public:
  bool Execute(TFileDialog& dialog, bool save, QWidget* parent) override;
};
