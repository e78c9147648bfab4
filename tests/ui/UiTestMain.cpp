// Runs the window tests on Qt's offscreen platform with a private runtime folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <cstring>
#include <filesystem>

namespace {

QtMessageHandler previousHandler = nullptr;

void filterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // The offscreen platform says this for every top-level window; it means nothing here.
  if (message == QLatin1String("This plugin does not support propagateSizeHints()")) return;
  previousHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  // Child processes of a test share their parent's folder: some of them end by a signal,
  // and only the parent, which always ends here, removes it.
  const char* inherited = getenv("CSVROTATE_TEST_RUNTIME");
  std::string runtime = (std::filesystem::temp_directory_path() / "csvrotate-xdg-XXXXXX").string();
  if (inherited) {
    setenv("XDG_RUNTIME_DIR", inherited, 1);
  } else if (mkdtemp(runtime.data())) {
    chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("CSVROTATE_TEST_RUNTIME", runtime.c_str(), 1);
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  previousHandler = qInstallMessageHandler(filterMessages);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (!inherited) std::filesystem::remove_all(runtime);
  return result;
}
