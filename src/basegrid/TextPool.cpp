/*
 * Stores each text as a 64-bit handle. Texts of up to 7 bytes, or 9 when a quote opens and closes
 * them, are packed into the handle itself. Longer texts are appended to the byte vector, and the
 * handle keeps their length and offset. A length that fills the 24-bit field is instead kept as an
 * 8-byte prefix in the pool, with all ones in the field as the marker. Pieced texts reserve that
 * prefix before their bytes arrive, and endPieces chooses the form once the length is known.
 */
#include "basegrid/TextPool.h"

#include <cstring>
#include <string>

namespace {
constexpr std::uint64_t kLengthBits = 24;
constexpr std::uint64_t kLengthMask = (std::uint64_t{1} << kLengthBits) - 1;
// All ones in the length field means the real length is read from the 8 bytes at the offset.
constexpr std::uint64_t kLongLength = kLengthMask;  // Length kept as a prefix in the pool.
}  // namespace

TextHandle TextPool::makeInline(std::string_view text) {
  // Eight bytes, so makeInlinePadded may read a whole word from the start.
  char padded[8] = {};
  std::memcpy(padded, text.data(), text.size());
  return makeInlinePadded(padded, text.size());
}

namespace {
// The inline handle of text, or kEmpty when it needs the pool.
TextHandle shortHandle(std::string_view text) {
  if (text.size() > TextPool::kShortMax) return TextPool::kEmpty;
  // Sixteen bytes, so up to 9 bytes can be copied and an 8-byte word read from the start.
  char padded[16] = {};
  std::memcpy(padded, text.data(), text.size());
  return TextPool::makeShortPadded(padded, text.size());
}
}  // namespace

TextHandle TextPool::add(std::string_view text) {
  if (text.empty()) return kEmpty;
  // A non-empty inline handle always has a non-zero length field, so any non-zero handle means the
  // text fit inline.
  if (const TextHandle h = shortHandle(text)) return h;
  const char* base = bytes_.data();
  if (!bytes_.empty() && text.data() >= base && text.data() < base + bytes_.size()) {
    // The text lives in this pool and may move when the pool grows.
    const std::string copy(text);
    return add(copy);
  }
  const std::uint64_t offset = bytes_.size();
  std::uint64_t length = text.size();
  if (length >= kLongLength) {
    char prefix[sizeof length];
    std::memcpy(prefix, &length, sizeof length);
    bytes_.insert(bytes_.end(), prefix, prefix + sizeof length);
    length = kLongLength;
  }
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  // For example, offset 100 and length 30 give 1 | 60 | (100 << 25).
  return 1u | (length << 1) | (offset << (1 + kLengthBits));
}

std::string_view TextPool::view(TextHandle h, TextRoom& room) const {
  // The inline bytes exist only in `room`, so the view lasts only as long as `room` does.
  if (isInline(h)) return {room.bytes, copyInline(h, room.bytes)};
  return poolView(h);
}

std::string_view TextPool::poolView(TextHandle h) const {
  std::uint64_t offset = h >> (1 + kLengthBits);
  std::uint64_t length = (h >> 1) & kLengthMask;
  if (length == kLongLength) {
    std::memcpy(&length, bytes_.data() + offset, sizeof length);
    offset += sizeof length;
  }
  return {bytes_.data() + offset, static_cast<std::size_t>(length)};
}

std::size_t TextPool::footprint(TextHandle h) const {
  if (isInline(h)) return 0;
  const std::uint64_t length = (h >> 1) & kLengthMask;
  // A long text also takes up its 8-byte prefix.
  return length == kLongLength ? poolView(h).size() + sizeof length : length;
}

std::size_t TextPool::beginPieces() {
  const std::size_t start = bytes_.size();
  bytes_.resize(start + sizeof(std::uint64_t));  // Room for a long length.
  return start;
}

TextHandle TextPool::endPieces(std::size_t start) {
  const std::size_t data = start + sizeof(std::uint64_t);
  const std::uint64_t length = bytes_.size() - data;
  if (length == 0) {
    bytes_.resize(start);
    return kEmpty;
  }
  // Short pieces go inline, and the reserved bytes are given back.
  if (const TextHandle h = shortHandle({bytes_.data() + data, length})) {
    bytes_.resize(start);
    return h;
  }
  if (length >= kLongLength) {
    std::memcpy(bytes_.data() + start, &length, sizeof length);
    return 1u | (kLongLength << 1) | (static_cast<std::uint64_t>(start) << (1 + kLengthBits));
  }
  // The length fits the handle; the room kept for it stays unused.
  return 1u | (length << 1) | (static_cast<std::uint64_t>(data) << (1 + kLengthBits));
}
