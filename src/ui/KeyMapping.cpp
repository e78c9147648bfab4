/*
 * Translates a Qt key event into what the grid model's key input takes: virtualKeyOf gives the key
 * code, shiftStateOf the modifier set and characterOf the typed character. virtualKeyOf tries
 * punctuation and keypad keys first, then letters, digits, function and command keys, and hands
 * whatever is left to otherKeyOf, where 0 means the key has no code. characterOf works apart from
 * the code, so one press can yield a code and a character, or a code alone.
 */
#include "ui/KeyMapping.h"

namespace {

// Codes of keys the grid has no command for. They still reach it, so that they beep
// outside edit mode like every other key. Punctuation must never take its ASCII code:
// '-' and '.' are 45 and 46, the codes of Insert and Delete.
constexpr TKey kClear = 0x0C;
constexpr TKey kPause = 0x13;
constexpr TKey kCapsLock = 0x14;
constexpr TKey kPrintScreen = 0x2C;
constexpr TKey kLeftWindows = 0x5B;
constexpr TKey kRightWindows = 0x5C;
constexpr TKey kApps = 0x5D;
constexpr TKey kNumpad0 = 0x60;
constexpr TKey kNumLock = 0x90;
constexpr TKey kScrollLock = 0x91;
constexpr TKey kOtherCharacter = 0xDF;  // A key typing a character no other code names.

// Punctuation and numeric keypad keys by their place on a US keyboard, shifted
// characters on the key that types them.
TKey punctuationKeyOf(int key, bool keypad) {
  // Only keys flagged as on the keypad get keypad codes; a keypad key missing from this switch
  // falls through to the main keyboard mapping below.
  if (keypad) {
    // Keypad 7 gives kNumpad0 + 7 = 0x67, not the code of the 7 above the letters.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<TKey>(kNumpad0 + key - Qt::Key_0);
    switch (key) {
      case Qt::Key_Asterisk:
        return 0x6A;
      case Qt::Key_Plus:
        return 0x6B;
      case Qt::Key_Minus:
        return 0x6D;
      case Qt::Key_Period:
      case Qt::Key_Comma:
        // Keypad period and keypad comma share one code.
        return 0x6E;
      case Qt::Key_Slash:
        return 0x6F;
      default:
        break;
    }
  }
  // A shifted character takes its key's code: '!' gives '1' and ':' gives the same code as ';'.
  switch (key) {
    case Qt::Key_ParenRight:
      return '0';
    case Qt::Key_Exclam:
      return '1';
    case Qt::Key_At:
      return '2';
    case Qt::Key_NumberSign:
      return '3';
    case Qt::Key_Dollar:
      return '4';
    case Qt::Key_Percent:
      return '5';
    case Qt::Key_AsciiCircum:
      return '6';
    case Qt::Key_Ampersand:
      return '7';
    case Qt::Key_Asterisk:
      return '8';
    case Qt::Key_ParenLeft:
      return '9';
    case Qt::Key_Semicolon:
    case Qt::Key_Colon:
      return 0xBA;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
      return 0xBB;
    case Qt::Key_Comma:
    case Qt::Key_Less:
      return 0xBC;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
      return 0xBD;
    case Qt::Key_Period:
    case Qt::Key_Greater:
      return 0xBE;
    case Qt::Key_Slash:
    case Qt::Key_Question:
      return 0xBF;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde:
      return 0xC0;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
      return 0xDB;
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
      return 0xDC;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
      return 0xDD;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl:
      return 0xDE;
    default:
      // 0 tells the caller this is no punctuation key, so it goes on mapping.
      return 0;
  }
}

// Lock, system and other keys without a command of their own.
TKey otherKeyOf(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Clear:
      return kClear;
    case Qt::Key_Pause:
      return kPause;
    case Qt::Key_CapsLock:
      return kCapsLock;
    case Qt::Key_Print:
      return kPrintScreen;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
      return kLeftWindows;
    case Qt::Key_Super_R:
      return kRightWindows;
    case Qt::Key_Menu:
      return kApps;
    case Qt::Key_NumLock:
      return kNumLock;
    case Qt::Key_ScrollLock:
      return kScrollLock;
    default:
      break;
  }
  const int key = event.key();
  // A dead key has typed nothing yet, but it still counts as a character key.
  const bool deadKey = key >= Qt::Key_Dead_Grave && key <= Qt::Key_Dead_Longsolidusoverlay;
  // Any other key that types text gets the catch-all code; a key with neither code nor text gives
  // 0.
  if (deadKey || !event.text().isEmpty()) return kOtherCharacter;
  return 0;
}

}  // namespace

TKey virtualKeyOf(const QKeyEvent& event) {
  const int key = event.key();
  const bool keypad = event.modifiers() & Qt::KeypadModifier;
  // Tried before the digit range below, or keypad digits would get the main keyboard's digit
  // codes.
  if (const TKey punctuation = punctuationKeyOf(key, keypad)) return punctuation;
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
    return static_cast<TKey>(key);  // Qt uses the same codes for letters and digits.
  }
  // F1 to F24 are contiguous in Qt, so F5 gives 112 + 4 = 116.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<TKey>(112 + key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace:
      return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Shift:
      return VK_SHIFT;
    case Qt::Key_Control:
      return VK_CONTROL;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
      return VK_MENU;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    case Qt::Key_PageUp:
      return VK_PRIOR;
    case Qt::Key_PageDown:
      return VK_NEXT;
    case Qt::Key_End:
      return VK_END;
    case Qt::Key_Home:
      return VK_HOME;
    case Qt::Key_Left:
      return VK_LEFT;
    case Qt::Key_Up:
      return VK_UP;
    case Qt::Key_Right:
      return VK_RIGHT;
    case Qt::Key_Down:
      return VK_DOWN;
    case Qt::Key_Insert:
      return VK_INSERT;
    case Qt::Key_Delete:
      return VK_DELETE;
    case Qt::Key_Space:
      return 32;
    default:
      // Lock, system and leftover character keys.
      return otherKeyOf(event);
  }
}

TShiftState shiftStateOf(Qt::KeyboardModifiers modifiers) {
  // Only Shift, Alt and Ctrl reach the model; the keypad flag and any other modifier are dropped.
  TShiftState shift = 0;
  if (modifiers & Qt::ShiftModifier) shift |= ssShift;
  if (modifiers & Qt::AltModifier) shift |= ssAlt;
  if (modifiers & Qt::ControlModifier) shift |= ssCtrl;
  return shift;
}

TKeyChar characterOf(const QKeyEvent& event) {
  const auto mods = event.modifiers();
  const bool ctrl = mods & Qt::ControlModifier;
  const bool alt = mods & Qt::AltModifier;
  const int key = event.key();
  // Checked before Ctrl, so Ctrl+Alt with a letter also gives no character.
  if (alt) return 0;  // Alt combinations are commands, never characters.
  if (ctrl) {
    // Ctrl+Z gives 26; Ctrl with anything but a letter gives none.
    return key >= Qt::Key_A && key <= Qt::Key_Z ? static_cast<TKeyChar>(key - Qt::Key_A + 1) : 0;
  }
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return '\r';
    case Qt::Key_Escape:
      return 27;
    case Qt::Key_Backspace:
      return '\b';
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      // Tab and Backtab type nothing and reach the grid only as a key code.
      return 0;
    default:
      break;
  }
  // Code points rather than UTF-16 units, so a character beyond 0xFFFF comes as one value, not
  // half a surrogate pair.
  const QList<uint> chars = event.text().toUcs4();
  // Control characters and DEL give no character; of text holding several characters, only the
  // first is kept.
  if (chars.isEmpty() || chars.front() < 32 || chars.front() == 127) return 0;
  return static_cast<TKeyChar>(chars.front());
}
