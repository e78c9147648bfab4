/*
 * Builds random comma-separated text for reader tests: randomTable writes lines until the
 * requested size is reached, and for each field chooses a quoted form or bare letters, with a
 * length drawn by fieldLength. One mt19937 runs through every helper, so a seed fixes the whole
 * table.
 */
#include "support/RandomTable.h"

namespace {

// A field's length: mostly short, sometimes a few blocks, rarely many; `scale` times that.
std::size_t fieldLength(std::mt19937& rng, const TableShape& shape, std::size_t scale = 1) {
  // With shortFields `kind` is 0, so the length is always 0..11 times the scale; otherwise 85 in
  // 100 take that branch, 14 go up to 299 times the scale and 1 up to 4999.
  const unsigned kind = shape.shortFields ? 0 : rng() % 100;
  if (kind < 85) return scale * (rng() % 12);
  if (kind < 99) return scale * (rng() % 300);
  return rng() % 5000;
}

std::string letters(std::mt19937& rng, std::size_t n, bool cp1252) {
  // Plain letters and spaces, with now and then a letter beyond ASCII.
  static const char* const kUtf8[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x99\x82"};
  static const char* const kCp1252[] = {"\xE9", "\x80", "\xFC"};
  std::string text;
  // Each step adds one byte or one multi-byte letter, so the text can run up to three bytes past
  // `n`; an `n` of 0 gives an empty string.
  while (text.size() < n) {
    const unsigned pick = rng() % 40;
    if (pick == 0) {
      text += cp1252 ? kCp1252[rng() % 3] : kUtf8[rng() % 3];
    } else if (pick == 1) {
      text += ' ';
    } else {
      text += static_cast<char>('a' + pick % 26);
    }
  }
  return text;
}

std::string quotedField(std::mt19937& rng, const TableShape& shape, std::size_t scale) {
  std::string field = "\"";
  // `n` counts pieces, not bytes: a doubled quote or CR LF adds two.
  for (std::size_t n = fieldLength(rng, shape, scale); n > 0; --n) {
    switch (rng() % 10) {
      case 0:
        field += ',';
        break;
      case 1:
        field += "\"\"";
        break;
      case 2:
        field += '\r';
        break;
      case 3:
        field += '\n';
        break;
      case 4:
        field += "\r\n";
        break;
      default:
        field += letters(rng, 1, shape.cp1252);
    }
  }
  if (field.find_first_of(",\"\r\n", 1) == std::string::npos) {
    // At either end: a letter beyond ASCII is never cut.
    field.insert(rng() % 2 ? 1 : field.size(), 1, ",\r\n"[rng() % 3]);
  }
  return field + '"';
}

}  // namespace

std::string randomTable(std::mt19937& rng, const TableShape& shape, std::size_t bytes) {
  TableFormat format;
  format.Break = shape.lineBreak;
  const std::string lineEnd = format.LineEnd();
  std::string table = shape.bom ? "\xEF\xBB\xBF" : "";
  bool first = true;
  while (table.size() < bytes) {
    const int fields = shape.ragged ? 1 + static_cast<int>(rng() % shape.width) : shape.width;
    for (int f = 0; f < fields; ++f) {
      if (f > 0) table += ',';
      const std::size_t scale = f + 1 == shape.width ? shape.lastScale : 1;
      if (shape.quoting && (first || rng() % shape.quotedOneIn == 0)) {
        table += quotedField(rng, shape, scale);
      } else {
        table += letters(rng, fieldLength(rng, shape, scale), shape.cp1252);
      }
      first = false;
    }
    table += lineEnd;
  }
  // The size is only approximate: the last line may overshoot it, and this cut removes only the
  // final line end.
  if (!shape.finalLineEnd) table.resize(table.size() - lineEnd.size());
  return table;
}
