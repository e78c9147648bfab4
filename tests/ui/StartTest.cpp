// Starting the window with a file, or with a word for the shell.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <cstdio>

#include "support/TestSupport.h"
#include "ui/StartArguments.h"
#include "ui/WindowFixture.h"

TEST(StartArguments, ReadsAFileOrAWordForTheShell) {
  using A = StartArguments::Action;
  // "--" makes the next word a file even when it starts with a dash, and "-" alone is a file. Two
  // files, or any unknown option, give UsageError.
  const struct {
    std::vector<std::string> args;
    A action;
    std::optional<std::string> file;
  } cases[] = {
      {{}, A::Run, std::nullopt},
      {{"data.csv"}, A::Run, "data.csv"},
      {{"--", "-data.csv"}, A::Run, "-data.csv"},
      {{"-"}, A::Run, "-"},
      {{"--help"}, A::Help, std::nullopt},
      {{"-h"}, A::Help, std::nullopt},
      {{"--version"}, A::Version, std::nullopt},
      {{"--bogus"}, A::UsageError, std::nullopt},
      {{"-x", "data.csv"}, A::UsageError, std::nullopt},
      {{"a.csv", "b.csv"}, A::UsageError, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const StartArguments start = ParseStartArguments(c.args);
    EXPECT_EQ(start.action, c.action);
    EXPECT_EQ(start.file, c.file);
    // The error text is empty exactly when the action is not UsageError.
    EXPECT_EQ(start.error.empty(), c.action != A::UsageError);
  }
}

// The program itself: help and version need no display, a wrong word ends with 2.
TEST(StartArguments, ProgramAnswersTheShell) {
  // Runs the built program through the shell with DISPLAY unset and the offscreen platform,
  // merging stderr into out. It reads until fread returns 0 and returns the exit code, or -1 if
  // the program ended by a signal.
  const auto run = [](const std::string& args, std::string& out) {
    const std::string cmd = std::string("env -u DISPLAY QT_QPA_PLATFORM=offscreen '") +
                            CSVROTATE_WINDOW + "' " + args + " 2>&1";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    char buffer[4096];
    out.clear();
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string out;
  EXPECT_EQ(run("--version", out), 0);
  EXPECT_TRUE(out.starts_with("csvrotate ")) << out;
  EXPECT_EQ(run("--help", out), 0);
  EXPECT_TRUE(out.starts_with("Usage: csvrotate [FILE]")) << out;
  EXPECT_EQ(run("--bogus", out), 2);
  // An unknown option prints its own line, then the whole usage text.
  EXPECT_EQ(out, std::string("csvrotate: unknown option '--bogus'\n") + kStartUsage);
}

TEST_F(Window, FileNamedAtStartOpensAsLoadWould) {
  auto form = open();
  const std::string in = data.write("in.csv", "a,b\nc,d\n");
  // OpenAtStart sets the table, the label and the open dialog's file name as a load would, and
  // shows no box.
  form->OpenAtStart(in);
  EXPECT_EQ(tableOf(form->sgData), (std::vector<std::vector<std::string>>{{"a", "b"}, {"c", "d"}}));
  EXPECT_EQ(form->lblFileName->text().toStdString(), in);
  EXPECT_EQ(form->odFiles.FileName, in);
  EXPECT_TRUE(dialogs.boxes().empty());
  // A name that cannot be opened ends in the error box; the table stays.
  dialogs.answer(mrOk);
  // A missing file ends in one error box, and the table loaded before stays.
  form->OpenAtStart(data.path("none.csv"));
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Text, "File not found.");
  EXPECT_EQ(form->sgData.Cells(0, 0), "a");
}
