// How wide a text is drawn: the view measures with its font, tests with a fixed rule.
#pragma once

#include <string_view>

#include "basegrid/TableFormat.h"

class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  // Pixels that the bytes take when drawn on one line, in the table's encoding.
  virtual int TextWidth(std::string_view bytes, TextEncoding encoding, bool bold) const = 0;
  // Pixels that the mark of a cell with more lines takes after its first line.
  virtual int MoreLinesMarkWidth() const { return 0; }
};
