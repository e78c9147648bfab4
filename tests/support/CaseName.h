// Names for the cases of a parameterised test, each its own CTest entry.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

// "crlf, quoted: no last line end" becomes CrlfQuotedNoLastLineEnd.
inline std::string caseName(std::string_view text) {
  std::string name;
  bool wordStart = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte)) {
      wordStart = true;
      continue;
    }
    name += wordStart ? static_cast<char>(std::toupper(byte)) : c;
    wordStart = false;
  }
  return name;
}
