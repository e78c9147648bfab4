// Sequential file reading and writing; every failure becomes an EInOutError.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class EInOutError : public std::runtime_error {
 public:
  EInOutError(int errorCode, const std::string& message)
      : std::runtime_error(message), ErrorCode(errorCode) {}
  int ErrorCode;
};

// The message for an OS error met on `path`: "File not found", "Invalid filename",
// "Too many open files", "File access denied" or "I/O error %d".
std::string InOutErrorMessage(int errorCode, const std::string& path);
[[noreturn]] void RaiseInOutError(int errorCode, const std::string& path);

// Test seam: the next InputFile opened fails its reads with `errorCode` once
// `afterBytes` bytes have been read from it.
void InjectReadFailure(std::size_t afterBytes, int errorCode);

// Reads an existing file front to back.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Fills up to `size` bytes; returns 0 at the end of the file.
  std::size_t Read(char* buffer, std::size_t size);
  // The size when opened; 0 for pipes and devices.
  std::size_t Size() const { return size_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::size_t size_ = 0;
  std::size_t read_ = 0;
  std::size_t failAfter_ = static_cast<std::size_t>(-1);
  int failError_ = 0;
};

// Writes a file that replaces `path` only when Commit() succeeds: the bytes go to a
// temporary file in the same folder, which is flushed and then renamed over the target.
// Until then, and after any failure, the target is untouched. A symbolic link is
// followed and the file it points at is replaced; its permission bits are kept.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const char* data, std::size_t size);
  void Write(std::string_view text) { Write(text.data(), text.size()); }
  void Put(char c) {
    if (buffer_.size() == buffer_.capacity()) Flush();
    buffer_.push_back(c);
  }
  // Flushes to the disk (unless `durable` is false) and replaces the target.
  void Commit(bool durable = true);

 private:
  void Flush();
  void WriteAll(const char* data, std::size_t size);
  [[noreturn]] void Fail(int errorCode);

  std::string path_;    // As given, for messages.
  std::string target_;  // The file that will be replaced.
  std::string temp_;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t written_ = 0;  // Bytes handed to the system so far.
  std::size_t synced_ = 0;   // Bytes whose writing back has been started.
};
