/*
 * Hashes a byte stream fed in pieces of any size to a 64-bit value. Bytes are gathered into 8-byte
 * little-endian words in stream order, whatever the split between calls, and each whole word is
 * mixed into state_. Value() folds in the leftover tail and the total length without changing
 * state_, so Add can continue after it is called.
 */
#include "platform/StreamHash.h"

#include <bit>
#include <cstring>

namespace {

constexpr std::uint64_t kLane1 = 0x87c37b91114253d5ull;
constexpr std::uint64_t kLane2 = 0x4cf5ad432745937full;

std::uint64_t finish(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}

}  // namespace

void StreamHash::Mix(std::uint64_t word) {
  word *= kLane1;
  word = std::rotl(word, 31) * kLane2;
  state_ = std::rotl(state_ ^ word, 27) * 5 + 0x52dce729;
}

void StreamHash::Add(const char* data, std::size_t size) {
  // `used` counts the bytes already waiting in tail_ from earlier calls.
  std::size_t used = length_ % 8;
  length_ += size;
  // Whole words only, in the order of the stream: a word split between two calls is
  // gathered in the tail first.
  while (used != 0 && size > 0) {
    tail_ |= std::uint64_t{static_cast<unsigned char>(*data++)} << (8 * used);
    --size;
    if (++used == 8) {
      Mix(tail_);
      tail_ = 0;
      used = 0;
    }
  }
  for (; size >= 8; data += 8, size -= 8) {
    std::uint64_t word;
    std::memcpy(&word, data, 8);
    // On a big-endian host the word is byte-swapped so it equals the little-endian reading and the
    // hash is the same on every host.
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    Mix(word);
  }
  for (std::size_t i = 0; i < size; ++i) {
    tail_ |= std::uint64_t{static_cast<unsigned char>(data[i])} << (8 * i);
  }
}

std::uint64_t StreamHash::Value() const {
  // Folding in length_ makes streams that differ only by trailing zero bytes hash differently,
  // since those bytes add nothing to tail_.
  return finish(state_ ^ finish(tail_ ^ (length_ * kLane2)));
}
