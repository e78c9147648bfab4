// Compact text values: short texts live inside an 8-byte handle, longer ones in a byte pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/BigMemory.h"

// A handle is 8 bytes. Bit 0 clear: up to 7 bytes stored inline, length in bits 1..3.
// Bit 0 set: length in bits 1..24 and pool offset in bits 25..63; a length that does
// not fit is kept as an 8-byte prefix in the pool. Inline handles need no pool, so they
// can be copied between pools as they are.
using TextHandle = std::uint64_t;

class TextPool {
 public:
  static constexpr TextHandle kEmpty = 0;
  static constexpr std::size_t kInlineMax = 7;

  static bool isInline(TextHandle h) { return (h & 1u) == 0; }
  static TextHandle makeInline(std::string_view text);
  // The same for n <= 7 bytes at p when 8 bytes from p on may be read.
  static TextHandle makeInlinePadded(const char* p, std::size_t n) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const std::uint64_t mask = (std::uint64_t{1} << (8 * n)) - 1;
    return ((word & mask) << 8) | (static_cast<std::uint64_t>(n) << 1);
  }

  // Writes the text of an inline handle as 8 bytes at `to`, of which the first (returned)
  // count are the text: one store for any short text.
  static std::size_t copyInline(TextHandle h, char* to) {
    const std::uint64_t word = h >> 8;
    std::memcpy(to, &word, sizeof word);
    return static_cast<std::size_t>((h >> 1) & 7);
  }

  // Stores text and returns its handle; text may point into this pool.
  TextHandle add(std::string_view text);
  // Stays valid until the next add() or clear(), and while h lives: a short text is
  // read from inside the handle itself, so temporaries are refused.
  std::string_view view(const TextHandle& h) const;
  std::string_view view(const TextHandle&& h) const = delete;
  // Size in pool bytes that h takes up (0 for inline handles).
  std::size_t footprint(TextHandle h) const;
  // Copies h of another pool into this one.
  TextHandle adopt(TextHandle h, const TextPool& from) {
    return isInline(h) ? h : add(from.view(h));
  }

  // A text written in pieces straight into the pool: begin, append as the pieces come,
  // then end (which gives its handle) or abandon. Nothing else may be added meanwhile.
  std::size_t beginPieces();
  void appendPiece(const char* data, std::size_t size) {
    bytes_.insert(bytes_.end(), data, data + size);
  }
  TextHandle endPieces(std::size_t start);
  void abandonPieces(std::size_t start) { bytes_.resize(start); }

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
  std::pmr::vector<char> bytes_{bigMemory()};
};
