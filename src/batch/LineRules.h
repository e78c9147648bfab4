// How the transposing engine cuts a table's bytes into lines and fields: the oldest
// format's rules, or a table's own format as the window reads it (quoted fields, Ctrl-Z
// as text, a byte-order mark before the first line).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <stdexcept>

#include "csv/ByteScan.h"
#include "csv/TableScanner.h"

struct LineRules {
  LineEnds ends = LineEnds::Cr;
  // A field that starts with a quote runs to its closing quote: separators and line end bytes
  // between are text. Every quote of the table opens or closes such a field or is
  // doubled inside one, so the bytes inside quotes follow from the parity of the quotes.
  bool quoted = false;
  bool ctrlZEnds = true;  // A Ctrl-Z ends the input; otherwise it is text.
  bool crJoinsLf = true;  // With LF ends, a CR right before the LF belongs to the line end.
  std::size_t skip = 0;   // Bytes before the first line: a byte-order mark.
  bool loneCr = false;    // CR lines are written with a lone CR.
  char separator = ',';   // Between fields, read and written.

  // Whether a block's separators are found with the quotes, Ctrl-Z being text.
  bool OwnFormat() const { return quoted || !ctrlZEnds; }
  // Whether FieldLength() drops a CR before an LF line end.
  bool DropsCr() const { return ends == LineEnds::Lf && crJoinsLf; }
  const char* RowEnd() const { return ends == LineEnds::Lf ? "\n" : loneCr ? "\r" : "\r\n"; }
};

// A table in its own format holds a Ctrl-Z as text, where the temporary files of a
// table too big for memory end a field with one: it is transposed another way.
class ETextHoldsCtrlZ : public std::runtime_error {
 public:
  ETextHoldsCtrlZ() : std::runtime_error("The table's text holds a Ctrl-Z") {}
};

// The separators and line ends of a block that lie outside quotes, `carry` being all ones
// while the bytes before the block were inside quotes. `valid` masks the block's bytes.
struct Separators {
  std::uint64_t commas;
  std::uint64_t ends;
};
inline Separators OutsideQuotes(const char* block, char separator, char lineEnd,
                                std::uint64_t valid, bool quoted, std::uint64_t& carry) {
  const QuotedBlockMasks m = ClassifyQuotedBlock(block, separator, lineEnd);
  Separators s{m.commas & valid, m.ends & valid};
  const std::uint64_t quotes = m.quotes & valid;
  if (quoted && (quotes | carry)) {
    const std::uint64_t inside = PrefixXor(quotes) ^ carry;
    carry = std::uint64_t{0} - (inside >> 63);
    s.commas &= ~inside;
    s.ends &= ~inside;
  }
  return s;
}

// Bytes put right after the input, after the line end given to a last line without one:
// a field walk ends there whatever its quotes were (only bytes changed under the reading
// can leave one open).
constexpr std::size_t kTailBytes = 3;
inline void PutTail(char* at, char lineEnd) {
  at[0] = lineEnd;
  at[1] = '"';
  at[2] = lineEnd;
}

// Bit i set when p[i] is a quote, for the 16 bytes from p.
inline std::uint32_t quotesIn16(const char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
#else
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= std::uint32_t{p[i] == '"'} << i;
  return bits;
#endif
}

// Finds the end of a field that may be quoted, with Base for fields without quotes. A
// quoted field ends at the separator right after its closing quote; anything else (a
// quote where none can be) is walked by the parity of its quotes, as the lines were.
template <class Base>
struct QuotedFinder {
  static FieldEnd Find(const char* p, char separator, char lineEnd) {
    if (*p != '"') return Base::Find(p, separator, lineEnd);
    // Quoted fields are mostly short: their closing quote is looked for in the next few
    // bytes, 16 at a time.
    for (const char *q = p + 1, *near = p + 65; q < near;) {
      const std::uint32_t quotes = quotesIn16(q);
      if (!quotes) {
        q += 16;
        continue;
      }
      const char* at = q + std::countr_zero(quotes);
      if (at[1] == '"') {  // A doubled quote.
        q = at + 2;
        continue;
      }
      if (at[1] == separator || at[1] == lineEnd) return {at + 1, at[1] == separator};
      break;
    }
    return Walk(p, separator, lineEnd);
  }

  // The first separator or line end outside quotes from p on.
  static FieldEnd Walk(const char* p, char separator, char lineEnd) {
    std::uint64_t carry = 0;
    for (;; p += 64) {
      const Separators s = OutsideQuotes(p, separator, lineEnd, ~std::uint64_t{0}, true, carry);
      if (const std::uint64_t hits = s.commas | s.ends) {
        const int bit = std::countr_zero(hits);
        return {p + bit, ((s.commas >> bit) & 1) != 0};
      }
    }
  }
};

// Runs f with the field finder for `rules` on the active kernel.
template <class F>
decltype(auto) WithRulesFinder(const LineRules& rules, F&& f) {
  return WithFieldFinder([&](auto finder) {
    using Base = decltype(finder);
    if (rules.quoted) return f(QuotedFinder<Base>{});
    return f(Base{});
  });
}
