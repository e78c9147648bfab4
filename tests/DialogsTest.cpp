// The error box text and the application title.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/Dialogs.h"
#include "platform/FileIO.h"
#include "support/TestSupport.h"

// The cases fix the full-stop rule: a message ending in '.', '!' or ')' is shown as it is, any
// other ending gets a '.', even '?' ("Really?" becomes "Really?.") and a digit or a non-ASCII
// letter, and an empty message stays empty.
TEST(ErrorBox, FullStopRule) {
  const std::pair<std::string, std::string> cases[] = {
      {"File not found", "File not found."},
      {"Really?", "Really?."},
      {"Done.", "Done."},
      {"Stop!", "Stop!"},
      {"(see above)", "(see above)"},
      {"Limit 5", "Limit 5."},
      {"", ""},
      {"caf\xc3\xa9", "caf\xc3\xa9."},
  };
  for (const auto& [message, shown] : cases) EXPECT_EQ(ErrorBoxText(message), shown) << message;
}

// The title is the executable's name without its folder and cut at its first dot ("My.Tool.bin"
// gives "My"); a name in capitals only becomes a capital and lowercase letters ("TABLES" gives
// "Tables"), while other names keep their case.
TEST(ErrorBox, TitleComesFromTheExecutableName) {
  EXPECT_EQ(ApplicationTitleFrom("C:/apps/TABLES.EXE"), "Tables");
  EXPECT_EQ(ApplicationTitleFrom("/usr/bin/csvrotate"), "csvrotate");
  EXPECT_EQ(ApplicationTitleFrom("/opt/My.Tool.bin"), "My");
  EXPECT_EQ(ApplicationTitleFrom("ROTATE"), "Rotate");
}

// The scripted answer is queued before RunHandler shows its box; the test then expects exactly one
// box, with the title set earlier as caption and the exception's text with its full stop, and
// RunHandler returning instead of letting the exception escape.
TEST(ErrorBox, EscapingExceptionIsShownWithTitleAndTheProgramGoesOn) {
  ScriptedDialogs dialogs;
  SetApplicationTitle("Tables");
  dialogs.answer(mrOk);
  RunHandler([] { throw EInOutError(2, "File not found"); });
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Caption, "Tables");
  EXPECT_EQ(dialogs.boxes()[0].Text, "File not found.");
  EXPECT_EQ(dialogs.boxes()[0].Type, TMsgDlgType::mtError);
  EXPECT_EQ(dialogs.boxes()[0].Buttons, TMsgDlgButtons::mbOK);
}

// Queued answers are handed out in order, mrYes to the first box and mrNo to the second, and each
// caption follows the box's type, not the application title.
TEST(MessageBoxes, CaptionFollowsTheKind) {
  ScriptedDialogs dialogs;
  dialogs.answer(mrYes);
  dialogs.answer(mrNo);
  EXPECT_EQ(MessageDlg("Sure?", TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbYesNo), mrYes);
  EXPECT_EQ(MessageDlg("Really?", TMsgDlgType::mtWarning, TMsgDlgButtons::mbYesNo), mrNo);
  EXPECT_EQ(dialogs.boxes()[0].Caption, "Confirm");
  EXPECT_EQ(dialogs.boxes()[1].Caption, "Warning");
}
