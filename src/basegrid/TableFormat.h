// How a table's bytes are to be read as text: decided when the table is loaded.
#pragma once

enum class TextEncoding {
  Utf8,    // Every byte of the file was valid UTF-8 (an empty or ASCII file included).
  Cp1252,  // Anything else: the single-byte Windows Western code page.
};

struct TableFormat {
  TextEncoding Encoding = TextEncoding::Utf8;
  bool operator==(const TableFormat&) const = default;
};
