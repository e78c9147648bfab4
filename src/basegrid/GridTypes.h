// Plain value types shared by the grid model, the table code and the view.
#pragma once

#include <cstdint>
#include <functional>

struct TGridRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool operator==(const TGridRect&) const = default;
};

struct TGridCoord {
  int X = 0;
  int Y = 0;
  bool operator==(const TGridCoord&) const = default;
};

// Grid options as a bit set.
enum TGridOption : unsigned {
  goFixedVertLine = 1u << 0,
  goFixedHorzLine = 1u << 1,
  goVertLine = 1u << 2,
  goHorzLine = 1u << 3,
  goRangeSelect = 1u << 4,
  goEditing = 1u << 5,
  goAlwaysShowEditor = 1u << 6,
  goTabs = 1u << 7,
};
using TGridOptions = unsigned;

// Modifier keys (and the double-click mark) that come with key and mouse input.
enum TShiftFlag : unsigned {
  ssShift = 1u << 0,
  ssAlt = 1u << 1,
  ssCtrl = 1u << 2,
  ssDouble = 1u << 3,
};
using TShiftState = unsigned;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// Virtual-key codes.
using TKey = std::uint16_t;
inline constexpr TKey VK_BACK = 8;
inline constexpr TKey VK_TAB = 9;
inline constexpr TKey VK_RETURN = 13;
inline constexpr TKey VK_SHIFT = 16;
inline constexpr TKey VK_CONTROL = 17;
inline constexpr TKey VK_MENU = 18;
inline constexpr TKey VK_ESCAPE = 27;
inline constexpr TKey VK_SPACE = 32;
inline constexpr TKey VK_PRIOR = 33;
inline constexpr TKey VK_NEXT = 34;
inline constexpr TKey VK_END = 35;
inline constexpr TKey VK_HOME = 36;
inline constexpr TKey VK_LEFT = 37;
inline constexpr TKey VK_UP = 38;
inline constexpr TKey VK_RIGHT = 39;
inline constexpr TKey VK_DOWN = 40;
inline constexpr TKey VK_INSERT = 45;
inline constexpr TKey VK_DELETE = 46;
inline constexpr TKey VK_A = 65;
inline constexpr TKey VK_C = 67;
inline constexpr TKey VK_V = 86;
inline constexpr TKey VK_X = 88;
inline constexpr TKey VK_Y = 89;
inline constexpr TKey VK_Z = 90;
inline constexpr TKey VK_F2 = 113;

// A character as it reaches the grid's character handling.
using TKeyChar = char32_t;

class TObject;
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Base of everything that can be the sender of a notification.
class TObject {
 public:
  virtual ~TObject() = default;
};

// Highest row or column index count the cell store holds (indices stay below it).
inline constexpr int kMaxGridIndex = 1 << 20;
