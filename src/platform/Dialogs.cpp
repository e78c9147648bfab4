/*
 * Routes message boxes and beeps through one installed DialogService, falling back to a silent
 * service that answers each request with QuietAnswer and ignores beeps. Message captions come from
 * the message type, while error boxes for exceptions use the stored application title and text
 * ending in a period. ShowException catches everything it might throw, so it can be called from
 * any handler.
 */
#include "platform/Dialogs.h"

#include <cctype>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

class SilentDialogs final : public DialogService {
 public:
  TModalResult ShowMessageBox(const DialogRequest& request) override {
    return QuietAnswer(request.Buttons);
  }
  void Beep(unsigned) override {}
};

SilentDialogs silentDialogs;
DialogService* installed = &silentDialogs;
std::string applicationTitle;

const char* captionFor(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return "Warning";
    case TMsgDlgType::mtError:
      return "Error";
    case TMsgDlgType::mtConfirmation:
      return "Confirm";
    case TMsgDlgType::mtInformation:
      break;
  }
  return "Information";
}

}  // namespace

// The answer that refuses the action: Yes/No gives No, Yes/No/Cancel gives Cancel, OK gives Ok.
TModalResult QuietAnswer(TMsgDlgButtons buttons) {
  switch (buttons) {
    case TMsgDlgButtons::mbYesNo:
      return mrNo;
    case TMsgDlgButtons::mbYesNoCancel:
      return mrCancel;
    case TMsgDlgButtons::mbOK:
      break;
  }
  return mrOk;
}

void InstallDialogs(DialogService* service) {
  // Passing null puts the silent service back.
  installed = service ? service : &silentDialogs;
}

TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) {
  return installed->ShowMessageBox({captionFor(type), text, type, buttons});
}

TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                        TModalResult defaultButton) {
  return installed->ShowMessageBox({captionFor(type), text, type, buttons, defaultButton});
}

TModalResult MessageDlgDefaultNo(const std::string& text, TMsgDlgType type) {
  return MessageDlg(text, type, TMsgDlgButtons::mbYesNo, mrNo);
}

void MessageBeep(unsigned type) {
  installed->Beep(type);
}

// Keeps the part after the last slash, cuts it at its first dot and lowers every letter but the
// first: "/opt/x/GRIDVIEW.bin" gives "Gridview".
std::string ApplicationTitleFrom(std::string_view executablePath) {
  const auto slash = executablePath.find_last_of('/');
  std::string_view name =
      slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
  name = name.substr(0, name.find('.'));
  std::string title(name);
  for (std::size_t i = 1; i < title.size(); ++i) {
    title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
  }
  return title;
}

void SetApplicationTitle(std::string title) {
  applicationTitle = std::move(title);
}
const std::string& ApplicationTitle() {
  return applicationTitle;
}

std::string ErrorBoxText(std::string message) {
  // A period is added only when the last byte sorts above '.': "Disk full" gets one, "Done!" and
  // "Done." stay as they are.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  return message;
}

void ShowException(const std::string& message) noexcept {
  try {
    installed->ShowMessageBox(
        {ApplicationTitle(), ErrorBoxText(message), TMsgDlgType::mtError, TMsgDlgButtons::mbOK});
  } catch (...) {
    // Nothing is left to tell the user with; the program carries on regardless.
  }
}

void ShowException(const std::exception_ptr& error) noexcept {
  // The outer try swallows anything thrown while the message is being made or shown.
  try {
    try {
      std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
      ShowException("Out of memory");
    } catch (const std::exception& e) {
      ShowException(e.what());
    } catch (...) {
      ShowException("Unknown error");
    }
  } catch (...) {
    // Even the message text could not be made.
  }
}
