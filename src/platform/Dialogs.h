// Message boxes, the warning beep and the error box, as a service the program installs.
#pragma once

#include <exception>
#include <string>
#include <string_view>

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };
enum class TMsgDlgButtons { mbYesNo, mbOK, mbYesNoCancel };
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };
inline constexpr unsigned MB_ICONWARNING = 48;

struct DialogRequest {
  std::string Caption;
  std::string Text;
  TMsgDlgType Type = TMsgDlgType::mtInformation;
  TMsgDlgButtons Buttons = TMsgDlgButtons::mbOK;
  // The button Enter presses: mrNone for the first one (Yes, or OK), or mrNo.
  TModalResult DefaultButton = mrNone;
};

class DialogService {
 public:
  virtual ~DialogService() = default;
  virtual TModalResult ShowMessageBox(const DialogRequest& request) = 0;
  virtual void Beep(unsigned type) = 0;
};

// The answer that lets nothing go on: No, Cancel or OK.
TModalResult QuietAnswer(TMsgDlgButtons buttons);

// nullptr restores the headless default, which answers No (Cancel, OK) and stays silent.
void InstallDialogs(DialogService* service);

// A modal box titled after its type ("Confirm", "Warning", "Error", "Information").
TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons);
// The same with another default button, for questions whose safe answer is No.
TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                        TModalResult defaultButton);
// A Yes/No question whose default answer is No.
TModalResult MessageDlgDefaultNo(const std::string& text, TMsgDlgType type);
void MessageBeep(unsigned type);

// The application's title: the executable's name without folder and without everything
// from its first "." on, every letter after the first in lower case.
std::string ApplicationTitleFrom(std::string_view executablePath);
void SetApplicationTitle(std::string title);
const std::string& ApplicationTitle();

// The error box text: "." appended when the text is not empty and ends in a character
// whose code is above that of ".".
std::string ErrorBoxText(std::string message);
// Shows the error box for an exception that escaped a handler. A box that cannot be
// shown (no memory left for it) is given up without a word.
void ShowException(const std::string& message) noexcept;
void ShowException(const std::exception_ptr& error) noexcept;

// Runs a handler the way the application's event loop does: an exception that escapes
// it ends up in the error box and the program carries on.
template <typename Handler>
void RunHandler(Handler&& handler) {
  try {
    handler();
  } catch (...) {
    ShowException(std::current_exception());
  }
}
