#include <QApplication>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "ui/MainForm.h"
#include "ui/QtDialogs.h"
#include "ui/StartArguments.h"

int main(int argc, char** argv) {
  // Help and version answer without a window, so without a display too.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kStartUsage, stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (arg == "--version") {
      std::printf("csvrotate %s\n", CSVROTATE_VERSION);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
  }
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
      !std::getenv("QT_QPA_PLATFORM")) {
    std::fputs(
        "csvrotate: no display to open the window on (DISPLAY is not set).\n"
        "Run it on a desktop, or under a virtual display: xvfb-run -a csvrotate\n",
        stderr);
    return 1;
  }
  QApplication app(argc, argv);
  // Qt has taken its own options out by now.
  std::vector<std::string> args;
  for (const QString& arg : QCoreApplication::arguments().mid(1)) {
    args.push_back(QFile::encodeName(arg).toStdString());
  }
  const StartArguments start = ParseStartArguments(args);
  if (start.action == StartArguments::Action::UsageError) {
    std::fprintf(stderr, "csvrotate: %s\n%s", start.error.c_str(), kStartUsage);
    return 2;
  }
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
    if (start.file) {
      QTimer::singleShot(0, &form, [&form, file = *start.file] { form.OpenAtStart(file); });
    }
    app.exec();
  }  // The window goes first: its teardown may still need the dialogs.
  InstallDialogs(nullptr);
  return 0;
}
