// Finding the next cell whose value holds a text, in reading order, on the raw cell bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "basegrid/StringGrid.h"
#include "platform/Progress.h"

struct FindRequest {
  std::string Text;  // In the table's encoding; an empty text is found nowhere.
  // Without it, ASCII letters match either case; other characters match themselves only.
  bool MatchCase = false;
  bool Backward = false;  // Right to left, bottom to top.
};

struct FindResult {
  bool Found = false;
  TGridCoord Cell{0, 0};
  // Found only after passing the end of the table (the start, going back) and going on
  // from the other end.
  bool Wrapped = false;
};

// Whether a field's value (a quoted field without its quotes, as the grid shows it) holds
// the text. Keeps one buffer for quoted fields, so it allocates only when they grow.
class ValueMatcher {
 public:
  ValueMatcher(std::string_view text, bool matchCase, const TableFormat& format);
  bool Matches(std::string_view field);
  // The same for a field held inside its handle (see TextPool): no look into the pool.
  bool MatchesInline(TextHandle h) {
    const auto length = static_cast<std::size_t>((h >> 1) & 7);
    if (length < text_.size()) return false;
    std::uint64_t bytes = h >> 8;
    if (TextPool::isQuotedInline(h)) {
      // The bytes between the quotes are the value unless a doubled quote is among them.
      if (!format_.Quoted || HoldsQuote(bytes, length)) return MatchesQuotedInline(h);
    } else if (format_.Quoted && (bytes & 0xff) == '"') {
      return MatchesQuotedInline(h);
    }
    if (!matchCase_) bytes = LowerAscii(bytes);
    for (std::size_t i = 0; i + text_.size() <= length; ++i) {
      if (((bytes >> (8 * i)) & shortMask_) == shortText_) return true;
    }
    return false;
  }

 private:
  bool Holds(std::string_view value) const;
  bool MatchesQuotedInline(TextHandle h);
  static bool HoldsQuote(std::uint64_t bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
      if (((bytes >> (8 * i)) & 0xff) == '"') return true;
    }
    return false;
  }
  // A–Z made a–z in each byte of the word, all at once.
  static std::uint64_t LowerAscii(std::uint64_t bytes) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    const std::uint64_t low7 = bytes & (0x7f * kOnes);
    const std::uint64_t fromA = low7 + (0x80 - 'A') * kOnes;
    const std::uint64_t pastZ = low7 + (0x80 - 'Z' - 1) * kOnes;
    const std::uint64_t upper = fromA & ~pastZ & ~bytes & (0x80 * kOnes);
    return bytes | (upper >> 2);
  }

  std::string text_;  // Folded to lower case when the case does not count.
  bool matchCase_;
  TableFormat format_;
  std::string value_;
  // The text as the bytes of an inline handle, when it is short enough to be one.
  std::uint64_t shortText_ = 0;
  std::uint64_t shortMask_ = 0;
};

// Searches the cells the current cell can stand on, from the cell after `from` in reading
// order to the end, then once from the start up to `from` itself. Reports rows searched to
// `progress`; a refusal ends the search with ECancelled and changes nothing.
FindResult FindValue(const TStringGrid& grid, const FindRequest& request, TGridCoord from,
                     Progress* progress = nullptr);
