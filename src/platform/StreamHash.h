// A 64-bit hash of a stream of bytes, the same however the stream is cut into pieces, and
// to be read at any point: it tells the bytes a save wrote from any others.
#pragma once

#include <cstddef>
#include <cstdint>

class StreamHash {
 public:
  void Add(const char* data, std::size_t size);
  // The hash of all bytes added so far.
  std::uint64_t Value() const;
  std::uint64_t Length() const { return length_; }

 private:
  void Mix(std::uint64_t word);

  std::uint64_t state_ = 0x9e3779b97f4a7c15ull;
  std::uint64_t length_ = 0;
  std::uint64_t tail_ = 0;  // The bytes after the last whole word, lowest first.
};
