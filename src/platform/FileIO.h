// Sequential file reading and writing; every failure becomes an EInOutError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class EndSignals;
class FlushBehind;
class UnfinishedSaveNote;

class EInOutError : public std::runtime_error {
 public:
  EInOutError(int errorCode, const std::string& message)
      : std::runtime_error(message), ErrorCode(errorCode) {}
  int ErrorCode;
};

// A save that put the new bytes in place, after which the disk could not confirm that
// they are kept: the file holds the new table all the same.
class EUnconfirmedSave : public EInOutError {
 public:
  using EInOutError::EInOutError;
};

// Tells one version of a file from another: which file it is, its size and the time of
// its last change, to the nanosecond.
struct FileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t Seconds = 0;
  std::int64_t Nanoseconds = 0;
  bool Regular = false;  // A plain file, not a device, pipe or folder.
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the file a name leads to; nullopt when there is none.
std::optional<FileIdentity> IdentityOf(const std::string& path);
std::optional<FileIdentity> IdentityOf(int fd);

// The message for an OS error met on `path`: "File not found", "Invalid filename",
// "Too many open files", "File access denied" or "I/O error %d".
std::string InOutErrorMessage(int errorCode, const std::string& path);
[[noreturn]] void RaiseInOutError(int errorCode, const std::string& path);
// A name as a message shows it: control bytes escaped (\n, \x1b), and so the backslash,
// so that a name can neither forge a line of its own nor send terminal escapes.
std::string PrintableName(const std::string& name);
// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path);

// Test seam: the next flush of a folder after a file was renamed into it fails with
// `errorCode`.
void InjectFolderSyncFailure(int errorCode);

// Test seam: the next InputFile opened fails its reads with `errorCode` once
// `afterBytes` bytes have been read from it.
void InjectReadFailure(std::size_t afterBytes, int errorCode);

// Test seam: InputFiles opened from now on hand out at most `bytes` per Read, so that a
// small file is read in several steps; 0 lifts the cap.
void InjectReadChunk(std::size_t bytes);

// Reads an existing file front to back. Opening never waits: a pipe nobody writes to
// reads as empty.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Fills up to `size` bytes; returns 0 at the end of the file. A named pipe ends when
  // a writer has come and gone, not before.
  std::size_t Read(char* buffer, std::size_t size);
  // The same from `offset` of a regular file, leaving the place of Read; several threads
  // may call it at once. A failure injected for this file meets the reads of the bytes
  // from its place on, as it meets Read.
  std::size_t ReadAt(char* buffer, std::size_t size, std::uint64_t offset) const;
  // Called every tenth of a second while a pipe or device keeps Read waiting for data;
  // it may throw to give the read up.
  void SetWaitHandler(std::function<void()> handler);
  // The size when opened; 0 for pipes and devices.
  std::size_t Size() const { return size_; }
  int Descriptor() const { return fd_; }

 private:
  void WaitForData();

  std::string path_;
  int fd_ = -1;
  std::size_t size_ = 0;
  bool regular_ = false;
  bool fifo_ = false;
  bool writerSeen_ = false;
  std::function<void()> waiting_;
  std::size_t read_ = 0;
  std::size_t failAfter_ = static_cast<std::size_t>(-1);
  std::size_t chunk_ = 0;  // Most bytes one Read hands out; 0 for no cap.
  int failError_ = 0;
};

// Writes a whole file, so that a failed or abandoned save leaves the target as it was.
// A plain file is replaced: the bytes go to a new file in the same folder (unnamed until
// Commit() where the system allows), which gets the target's permission bits, owner, group
// and extended attributes and is then renamed over it. A file with several links, or one
// whose owner or attributes this process cannot give a new file, or whose folder it may
// not write, is written in place behind a complete copy of its old bytes, which are put
// back if the save fails or is abandoned. A device, pipe or socket is written in place and
// never replaced; a pipe nobody reads fails at once. A symbolic link is followed. A name of
// an open descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written through that
// descriptor at its place. SIGHUP, SIGINT and SIGTERM during an in-place rewrite put the
// old bytes back before they end the process; a note in the state folder lets the next
// start do it after an end that cannot be caught (see UnfinishedSave.h).
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  // Without Commit() the target keeps its old bytes and nothing is left behind.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const char* data, std::size_t size);
  void Write(std::string_view text) { Write(text.data(), text.size()); }
  void Put(char c) {
    if (buffer_.size() == buffer_.capacity()) Flush();
    buffer_.push_back(c);
  }
  // Whether WriteAt() may be used: the bytes go to a new file.
  bool CanWriteAt() const { return kind_ == Kind::Replace; }
  // Writes at `offset` of the new file, for bytes that come out of order. Not with Write().
  void WriteAt(const char* data, std::size_t size, std::uint64_t offset);
  // Flushes to the disk (unless `durable` is false) and puts the new bytes in place.
  // EUnconfirmedSave when they are in place but the folder could not be flushed.
  void Commit(bool durable = true);

 private:
  enum class Kind { Replace, InPlace, Device };

  static void DiscardAtExit();
  void OpenDescriptor(int fd);
  void OpenDevice(bool pipe, bool block);
  bool OpenReplacement(const std::string& folder, const struct stat* old);
  void OpenInPlace(const std::string& folder, bool beside);
  void ReplaceTarget(bool durable);
  void Flush();
  void WriteAll(const char* data, std::size_t size);
  void WriteBack();
  int StopFlushing() noexcept;
  bool Restore() noexcept;
  // Drops whatever an unfinished save made and puts the old bytes back.
  void Discard() noexcept;
  [[noreturn]] void Fail(int errorCode);

  std::string path_;    // As given, for messages.
  std::string target_;  // The file that gets the new bytes.
  std::string temp_;    // A named new file, until it is renamed over the target.
  std::string backup_;  // The copy of the old bytes while the target is written in place.
  Kind kind_ = Kind::Replace;
  int fd_ = -1;
  int backupFd_ = -1;
  long long backupSize_ = 0;
  bool existed_ = false;
  bool unnamed_ = false;  // fd_ is a new file without a name yet.
  bool touched_ = false;  // The target has been written in place.
  bool block_ = false;    // A block device, which keeps writes in a cache like a file.
  std::vector<char> buffer_;
  std::size_t written_ = 0;     // Bytes handed to the system so far.
  std::size_t synced_ = 0;      // Bytes whose writing back has been started.
  std::size_t flushAsked_ = 0;  // Bytes written when a flush was last asked for.
  std::unique_ptr<FlushBehind> flushBehind_;
  std::unique_ptr<EndSignals> endSignals_;  // While the target is rewritten in place.
  std::unique_ptr<UnfinishedSaveNote> note_;
  std::string keptBackup_;  // A copy of the old bytes that could not be put back.
};
