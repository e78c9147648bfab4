// A regular file mapped into memory so it can be read several times without copying,
// with readable room after its bytes, and a guard that turns the file shrinking under
// the mapping into an error instead of a crash.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>

class MappedInput {
 public:
  // Maps the open regular file `fd` from its start; `role` opens the message of a change
  // ("cannot read 'in.csv'"). At least kScanPadding bytes after Size() are readable; the
  // byte at Size() is a Ctrl-Z. Throws std::system_error when the file cannot be mapped.
  MappedInput(int fd, const std::string& role);
  ~MappedInput();
  MappedInput(const MappedInput&) = delete;
  MappedInput& operator=(const MappedInput&) = delete;

  const char* Data() const { return data_; }
  std::size_t Size() const { return size_; }

  // Changes the byte at `at` (at most Size()) in memory only; the file keeps its bytes.
  void SetByte(std::size_t at, char c);
  // What a page that vanished from the file reads as from now on: a byte that stops
  // the scan running over it.
  void SetStopByte(char c);
  // Puts up to 8 bytes right after the byte at Size(), in memory only, where a scan that
  // runs past the end meets them; SetStopByte() keeps them there.
  void SetTail(const char* bytes, std::size_t n);
  // Lets the memory of the pages before `upTo` go; touching them reads the file again.
  // Pages are let go in order, from the front; Rewind() starts over for the next pass.
  void Release(std::size_t upTo);
  void Rewind();
  // Part of the file vanished while it was being read: what was read since is not to be
  // trusted, and CheckUnchanged() throws.
  bool Vanished() const { return *vanished_ != 0; }
  // Throws EBatchFileError when the file's size or time of change differs from when it
  // was mapped, or part of it vanished while it was being read.
  void CheckUnchanged() const;

 private:
  int fd_;
  std::string role_;
  struct stat stat_ {};
  const volatile sig_atomic_t* vanished_ = nullptr;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t length_ = 0;    // Of the whole mapping, padding included.
  std::size_t released_ = 0;  // Pages before this have been let go.
  std::size_t kept_ = 0;      // The first page changed in memory, never let go.
  char tail_[8] = {};
  std::size_t tailSize_ = 0;
};
