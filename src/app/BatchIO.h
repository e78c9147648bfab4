// The batch tool's files: named files or standard input and output, the temporary files
// a table too big for memory streams through, and a buffer that formats output in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "csv/ReadErrors.h"

class InputFile;
class MappedInput;
class OutputFile;

// Standard output was closed by its reader; there is no one left to tell.
class EOutputClosed : public std::runtime_error {
 public:
  EOutputClosed() : std::runtime_error("The output was closed") {}
};

// Where formatted bytes go.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual void Write(const char* data, std::size_t size) = 0;
  // Whether WriteAt() can place bytes anywhere in the output, in any order, instead of
  // Write() putting them one after the other.
  virtual bool Positional() const { return false; }
  virtual void WriteAt(const char* /*data*/, std::size_t /*size*/, std::uint64_t /*offset*/) {}
};

// The table to read: a named file, or standard input for "-".
class TableInput {
 public:
  explicit TableInput(const std::string& name);
  ~TableInput();
  TableInput(const TableInput&) = delete;
  TableInput& operator=(const TableInput&) = delete;

  // Fills up to `size` bytes; 0 at the end of the input.
  std::size_t Read(char* buffer, std::size_t size);
  // The size of a regular file; 0 when it is not known.
  std::size_t Size() const { return size_; }
  // The named regular file mapped into memory, to be read again; null for standard
  // input, pipes and devices, or when the system cannot map it.
  std::unique_ptr<MappedInput> Map() const;
  // Throws EBatchFileError when a regular file read is no longer the file under its name,
  // or its size or time of change differ from when it was opened.
  void CheckUnchanged() const;

 private:
  std::string name_;
  std::unique_ptr<InputFile> file_;
  std::size_t size_ = 0;
  struct Identity {
    unsigned long long device, inode;
    long long size, seconds, nanoseconds;
    bool operator==(const Identity&) const = default;
  };
  std::optional<Identity> opened_;
};

// The table to write: a named file, replaced only by Commit(), or standard output for
// "-", written as the bytes come.
class TableOutput final : public ByteWriter {
 public:
  explicit TableOutput(const std::string& name);
  ~TableOutput() override;
  TableOutput(const TableOutput&) = delete;
  TableOutput& operator=(const TableOutput&) = delete;

  void Write(const char* data, std::size_t size) override;
  bool Positional() const override;
  void WriteAt(const char* data, std::size_t size, std::uint64_t offset) override;
  void Commit();

 private:
  std::string name_;
  std::unique_ptr<OutputFile> file_;
};

// An unnamed temporary file: written front to back, then read back front to back. It
// has no name from the start, so nothing is left behind whatever happens.
class SpillFile final : public ByteWriter {
 public:
  explicit SpillFile(const std::string& folder);
  ~SpillFile() override;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  void Write(const char* data, std::size_t size) override;
  // Ends writing; reading starts at the front.
  void Rewind();
  std::size_t Read(char* buffer, std::size_t size);
  int Descriptor() const { return fd_; }

 private:
  [[noreturn]] void Fail(int errorCode) const;
  std::string Where() const;

  std::string folder_;
  int fd_ = -1;
};

// The folder for temporary files: $TMPDIR when set, else the output's own folder (the
// standard temporary folder when writing to standard output).
std::string SpillFolderFor(const std::string& outputName);

// Writes the separator when `comma` asks for one, then the n bytes of a field at p, at
// `at` with 16 bytes of room after the field: a short field takes one wide copy, so p
// needs 16 readable bytes too. Gives the end.
inline char* PutField(char* at, bool comma, char separator, const char* p, std::size_t n) {
  *at = separator;
  at += comma;
  if (n <= 16) {
    std::memcpy(at, p, 16);
  } else {
    std::memcpy(at, p, n);
  }
  return at + n;
}

// Formats output straight into a buffer; bytes go to the writer when it fills. Every
// reservation leaves kSlack bytes more, so short texts can be copied with one wide store.
class OutBuffer {
 public:
  static constexpr std::size_t kSlack = 64;

  OutBuffer(ByteWriter& to, std::size_t capacity);
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;

  // Makes room for n bytes (plus the slack) at `at`; false when n cannot fit even in an
  // empty buffer, in which case Append() hands the bytes to the writer directly.
  bool Reserve(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at) >= n + kSlack) return true;
    Flush();
    return static_cast<std::size_t>(end_ - at) >= n + kSlack;
  }
  void Put(char c) {
    Reserve(1);
    *at++ = c;
  }
  void Append(const char* p, std::size_t n);
  void Append(std::string_view s) { Append(s.data(), s.size()); }
  // n copies of c.
  void Fill(char c, std::size_t n);
  // Hands what the buffer holds to the writer.
  void Flush();
  // Writing n bytes at `at` needs no reservation while at + n <= Limit().
  char* Limit() const { return end_ - kSlack; }
  // The most one reservation can get.
  std::size_t Capacity() const { return capacity_; }
  ByteWriter& Writer() const { return to_; }

  char* at;  // Where the next byte goes.

 private:
  ByteWriter& to_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  char* end_;
};
