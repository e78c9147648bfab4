#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/Dialogs.h"
#include "ui/MainForm.h"
#include "ui/QtDialogs.h"

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
      !std::getenv("QT_QPA_PLATFORM")) {
    std::fputs(
        "csvrotate: no display to open the window on (DISPLAY is not set).\n"
        "Run it on a desktop, or under a virtual display: xvfb-run -a csvrotate\n",
        stderr);
    return 1;
  }
  QApplication app(argc, argv);
  // Lets a desktop match the window to its entry, and so to its name and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("csvrotate"));
  SetApplicationTitle(ApplicationTitleFrom(QCoreApplication::applicationFilePath().toStdString()));
  if (FormStorage::SettingsPath(QCoreApplication::applicationFilePath().toStdString()).empty()) {
    std::fputs(
        "csvrotate: no home folder (HOME is not set): the settings are kept for this run only\n",
        stderr);
  }
  QtDialogs dialogs;
  InstallDialogs(&dialogs);
  {
    TForm1 form;
    form.show();
    app.exec();
  }  // The window goes first: its teardown may still need the dialogs.
  InstallDialogs(nullptr);
  return 0;
}
