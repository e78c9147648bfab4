// The drawing surface the grid paints on; the view backs it with a QPainter, tests record it.
#pragma once

#include <cstdint>
#include <string_view>

struct TColor {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  bool operator==(const TColor&) const = default;
};

inline constexpr TColor clBlack{0, 0, 0};
inline constexpr TColor clWhite{255, 255, 255};
inline constexpr TColor clGray{128, 128, 128};
inline constexpr TColor clSilver{192, 192, 192};
inline constexpr TColor clBtnFace{240, 240, 240};
inline constexpr TColor clHighlight{0, 120, 215};
inline constexpr TColor clHighlightText{255, 255, 255};
inline constexpr TColor clWindow = clWhite;
inline constexpr TColor clWindowText = clBlack;

// Pixel rectangle; Right and Bottom are exclusive.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool operator==(const TRect&) const = default;
};

enum class TPenStyle { psSolid, psDot };
enum class TBrushStyle { bsSolid, bsClear };

struct TPen {
  TColor Color = clBlack;
  int Width = 1;
  TPenStyle Style = TPenStyle::psSolid;
};

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = TBrushStyle::bsSolid;
};

// How one line of a cell is drawn.
struct CellTextStyle {
  bool Bold = false;       // A header cell.
  bool MoreLines = false;  // The cell holds more lines: a mark at the right end says so.
  bool Cut = false;        // The text goes on past the bytes given: it ends with an ellipsis.
};

class Canvas {
 public:
  virtual ~Canvas() = default;

  TPen Pen;
  TBrush Brush;

  // Fills with the brush.
  virtual void FillRect(const TRect& r) = 0;
  // Draws with the pen from (x1, y1) to (x2, y2), both ends included.
  virtual void Line(int x1, int y1, int x2, int y2) = 0;
  // Outlines with the pen and fills with the brush unless it is clear.
  virtual void Rectangle(const TRect& r) = 0;
  // Draws cell bytes at (x, y), clipped to clip.
  virtual void TextRect(const TRect& clip, int x, int y, std::string_view bytes, TColor color) = 0;
  // Draws the first line of a cell, ending with an ellipsis where it does not fit the
  // clip. A surface that cannot measure text draws it as TextRect does.
  virtual void CellText(const TRect& clip, int x, int y, std::string_view line, TColor color,
                        const CellTextStyle&) {
    TextRect(clip, x, y, line, color);
  }
};
