// Compact text values: short texts live inside an 8-byte handle, longer ones in a byte pool.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/BigMemory.h"

// A handle is 8 bytes. Bit 0 clear: up to 7 bytes stored inline, length in bits 1..3;
// with bit 4 set the text is those bytes between two quotes, so a quoted field of up to
// 9 bytes needs no pool either. Bit 0 set: length in bits 1..24 and pool offset in bits
// 25..63; a length that does not fit is kept as an 8-byte prefix in the pool. Every text
// has one handle form, so equal inline handles mean equal texts. Inline handles need no
// pool, so they can be copied between pools as they are.
using TextHandle = std::uint64_t;
// Inline texts are the handle's bytes after its lowest one.
static_assert(std::endian::native == std::endian::little);

// Room for the text of an inline handle, which may not exist as bytes anywhere.
struct TextRoom {
  char bytes[16];
};

class TextPool {
 public:
  static constexpr TextHandle kEmpty = 0;
  static constexpr std::size_t kInlineMax = 7;
  // The longest text an inline handle holds: a quoted field around kInlineMax bytes.
  static constexpr std::size_t kShortMax = kInlineMax + 2;

  static bool isInline(TextHandle h) { return (h & 1u) == 0; }
  // An inline handle of a quoted field: its bytes are the text between the quotes.
  static bool isQuotedInline(TextHandle h) { return isInline(h) && (h & kQuotedBit) != 0; }
  static TextHandle makeInline(std::string_view text);
  // The handle of the n <= kShortMax bytes at p when they fit inline and 8 bytes from p
  // on may be read; kEmpty otherwise (an empty text is kEmpty too, so test n first).
  static TextHandle makeShortPadded(const char* p, std::size_t n) {
    if (n <= kInlineMax) return makeInlinePadded(p, n);
    if (n > kShortMax || p[0] != '"' || p[n - 1] != '"') return kEmpty;
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const std::uint64_t inner = (word >> 8) & ((std::uint64_t{1} << (8 * (n - 2))) - 1);
    return (inner << 8) | kQuotedBit | (static_cast<std::uint64_t>(n - 2) << 1);
  }
  static TextHandle makeInlinePadded(const char* p, std::size_t n) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const std::uint64_t mask = (std::uint64_t{1} << (8 * n)) - 1;
    return ((word & mask) << 8) | (static_cast<std::uint64_t>(n) << 1);
  }

  // Writes the text of an inline handle at `to`, which has room for 10 bytes, and
  // returns its length: one wide store for any short text.
  static std::size_t copyInline(TextHandle h, char* to) {
    const std::uint64_t word = h >> 8;
    const auto n = static_cast<std::size_t>((h >> 1) & 7);
    if ((h & kQuotedBit) == 0) {
      std::memcpy(to, &word, sizeof word);
      return n;
    }
    to[0] = '"';
    std::memcpy(to + 1, &word, sizeof word);
    to[n + 1] = '"';
    return n + 2;
  }

  // Stores text and returns its handle; text may point into this pool.
  TextHandle add(std::string_view text);
  // Stays valid until the next add() or clear(), and while `room` lives: a short text
  // is written there.
  std::string_view view(TextHandle h, TextRoom& room) const;
  // Size in pool bytes that h takes up (0 for inline handles).
  std::size_t footprint(TextHandle h) const;
  // Copies h of another pool into this one.
  TextHandle adopt(TextHandle h, const TextPool& from) {
    return isInline(h) ? h : add(from.poolView(h));
  }

  // A text written in pieces straight into the pool: begin, append as the pieces come,
  // then end (which gives its handle) or abandon. Nothing else may be added meanwhile.
  std::size_t beginPieces();
  void appendPiece(const char* data, std::size_t size) {
    bytes_.insert(bytes_.end(), data, data + size);
  }
  TextHandle endPieces(std::size_t start);
  void abandonPieces(std::size_t start) { bytes_.resize(start); }

  // Appends the texts of `other` after this pool's and returns where they start: its
  // handles are this pool's once moved by that much (see rebased).
  std::uint64_t append(const TextPool& other) {
    const std::uint64_t base = bytes_.size();
    bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    return base;
  }
  // A handle of texts that moved `base` bytes further into a pool.
  static TextHandle rebased(TextHandle h, std::uint64_t base) {
    return isInline(h) ? h : h + (base << kOffsetShift);
  }

  std::size_t bytes() const { return bytes_.size(); }
  // Room for `more` bytes without moving the pool; untouched room costs no memory.
  void reserve(std::size_t more) { bytes_.reserve(bytes_.size() + more); }
  // Gives the memory of the room past the texts back, keeping the room itself.
  void releaseSpare() {
    releasePages(bytes_.data() + bytes_.size(), bytes_.capacity() - bytes_.size());
  }
  void clear() { std::pmr::vector<char>(bigMemory()).swap(bytes_); }
  void swap(TextPool& other) noexcept { bytes_.swap(other.bytes_); }

 private:
  static constexpr TextHandle kQuotedBit = 1u << 4;
  static constexpr unsigned kOffsetShift = 25;
  std::string_view poolView(TextHandle h) const;

  std::pmr::vector<char> bytes_{bigMemory()};
};
