// Characters <-> cell bytes in a table's encoding, without any toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "basegrid/TableFormat.h"

// Checks that a byte stream is valid UTF-8 as it streams past in pieces.
class Utf8Validator {
 public:
  void Feed(const char* p, const char* end);
  // True when everything fed so far is valid and no sequence is left open.
  bool Valid() const { return valid_ && pending_ == 0; }

 private:
  bool valid_ = true;
  int pending_ = 0;           // Continuation bytes still due.
  std::uint32_t lowest_ = 0;  // Constraints on the next continuation byte.
  std::uint32_t highest_ = 0;
};

bool IsValidUtf8(std::string_view bytes);

// The character a cp1252 byte stands for; the five unassigned bytes stand for the
// control characters of the same value.
char32_t Cp1252ToUnicode(unsigned char byte);

// Appends ch in the encoding; false (nothing appended) when the encoding cannot hold it.
bool AppendChar(std::string& text, char32_t ch, TextEncoding encoding);
// Removes the last whole character.
void DropLastChar(std::string& text, TextEncoding encoding);
// Decodes the bytes; a byte that is not valid UTF-8 in a UTF-8 table becomes U+FFFD.
std::u32string DecodeText(std::string_view bytes, TextEncoding encoding);
// Encodes the text, leaving out (and counting in `dropped`) what cannot be held.
std::string EncodeDropping(std::u32string_view text, TextEncoding encoding, std::size_t& dropped);
// Encodes the text, or nullopt when a character cannot be held.
std::optional<std::string> EncodeText(std::u32string_view text, TextEncoding encoding);
// The longest prefix of at most maxBytes that ends on a character boundary.
std::size_t PrefixLength(std::string_view bytes, std::size_t maxBytes, TextEncoding encoding);
