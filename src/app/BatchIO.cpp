/*
 * Reads the batch tool's table from a named file or standard input, writes its result to a named
 * file or standard output, keeps overflow in temporary files, and buffers formatted output for any
 * ByteWriter. Errors from the shared file layer and from raw system calls are rethrown as
 * EBatchFileError with a role such as "cannot read 'name'", so every message says which file
 * failed and what was being done. Standard input and output use raw reads and writes that retry on
 * EINTR. TableInput records the identity of the file it opened, so CheckUnchanged can later refuse
 * a file that changed during the run.
 */
#include "app/BatchIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "csv/MappedInput.h"
#include "platform/FileIO.h"

namespace {

// A name of "-" means standard input or standard output rather than a file.
constexpr const char* kStandard = "-";

// Every role text quotes the printable form of the name, so odd characters in it cannot garble the
// message.
std::string quoted(const std::string& name) {
  std::string text = PrintableName(name);
  text.insert(text.begin(), '\'');
  text.push_back('\'');
  return text;
}

std::string readRole(const std::string& name) {
  return name == kStandard ? "cannot read standard input" : "cannot read " + quoted(name);
}

std::string writeRole(const std::string& name) {
  return name == kStandard ? "cannot write standard output" : "cannot write " + quoted(name);
}

[[noreturn]] void raise(const std::string& role, int errorCode, const std::string& path) {
  throw EBatchFileError(role, InOutErrorMessage(errorCode, path));
}

// Runs f, giving the file errors it raises the name and role of the file.
template <class F>
decltype(auto) asRole(const std::string& role, F&& f) {
  // Only EInOutError gets the role added; other exceptions pass through unchanged.
  try {
    return f();
  } catch (const EInOutError& e) {
    throw EBatchFileError(role, e.what());
  }
}

// Returns 0 at end of input; an interrupted read is retried, and any other error throws.
std::size_t readSome(int fd, char* buffer, std::size_t size, const std::string& role,
                     const std::string& path) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) raise(role, errno, path);
  }
}

// Writes everything or returns the error code.
int writeAll(int fd, const char* data, std::size_t size) {
  // A write can take fewer bytes than asked, so it loops. The error code is returned rather than
  // thrown so TableOutput can treat EPIPE on its own.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

// ---- TableInput ---------------------------------------------------------------------

namespace {

// Pipes and devices get no identity, so CheckUnchanged skips them. A regular file with the same
// inode but a new size or change time compares unequal.
template <class Identity>
std::optional<Identity> identityOf(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return Identity{static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec),
                  static_cast<long long>(st.st_mtim.tv_nsec)};
}

}  // namespace

TableInput::TableInput(const std::string& name) : name_(name) {
  struct stat st {};
  if (name == kStandard) {
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
      const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
      // Only what lies after the current offset counts: a 1000-byte file already read to offset
      // 200 gives 800.
      if (at >= 0 && at <= st.st_size) size_ = static_cast<std::size_t>(st.st_size - at);
      opened_ = identityOf<Identity>(st);
    }
    return;
  }
  file_ = asRole(readRole(name), [&] { return std::make_unique<InputFile>(name); });
  size_ = file_->Size();
  if (::fstat(file_->Descriptor(), &st) == 0) opened_ = identityOf<Identity>(st);
}

void TableInput::CheckUnchanged() const {
  if (!opened_) return;
  struct stat now {};
  const int fd = file_ ? file_->Descriptor() : STDIN_FILENO;
  bool same = ::fstat(fd, &now) == 0 && identityOf<Identity>(now) == opened_;
  // A file renamed over the name read holds another table, whatever the old one still says.
  if (same && file_) {
    same = ::stat(name_.c_str(), &now) == 0 && identityOf<Identity>(now) == opened_;
  }
  if (!same) throw EBatchFileError(readRole(name_), "The file changed while it was being read");
}

TableInput::~TableInput() = default;

std::size_t TableInput::Read(char* buffer, std::size_t size) {
  if (file_) return asRole(readRole(name_), [&] { return file_->Read(buffer, size); });
  return readSome(STDIN_FILENO, buffer, size, readRole(name_), name_);
}

std::unique_ptr<MappedInput> TableInput::Map() const {
  // A failed mapping is not an error here; a null result means the caller reads the input again
  // instead of mapping it.
  if (!file_ || size_ == 0) return nullptr;
  try {
    return std::make_unique<MappedInput>(file_->Descriptor(), readRole(name_));
  } catch (const std::system_error&) {
    return nullptr;
  }
}

// ---- TableOutput --------------------------------------------------------------------

TableOutput::TableOutput(const std::string& name) : name_(name) {
  if (name != kStandard) {
    file_ = asRole(writeRole(name), [&] { return std::make_unique<OutputFile>(name); });
  }
}

TableOutput::~TableOutput() = default;

void TableOutput::Write(const char* data, std::size_t size) {
  if (file_) {
    asRole(writeRole(name_), [&] { file_->Write(data, size); });
    return;
  }
  const int error = writeAll(STDOUT_FILENO, data, size);
  // A reader that closed standard output gets its own exception instead of a file error.
  if (error == EPIPE) throw EOutputClosed();
  if (error) raise(writeRole(name_), error, name_);
}

// WriteAt uses file_ without checking, so it may only be called after Positional() returns true.
bool TableOutput::Positional() const {
  return file_ && file_->CanWriteAt();
}

void TableOutput::WriteAt(const char* data, std::size_t size, std::uint64_t offset) {
  asRole(writeRole(name_), [&] { file_->WriteAt(data, size, offset); });
}

void TableOutput::Commit() {
  if (!file_) return;
  try {
    file_->Commit();
  } catch (const EUnconfirmedSave& e) {
    throw EBatchFileError("wrote " + quoted(name_), e.what());
  } catch (const EInOutError& e) {
    throw EBatchFileError(writeRole(name_), e.what());
  }
}

// ---- SpillFile ----------------------------------------------------------------------

SpillFile::SpillFile(const std::string& folder) : folder_(folder) {
  // O_TMPFILE makes a file with no name in the folder, readable only by its owner.
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    // No unnamed files on this file system: a named one, unlinked at once.
    std::string name = folder + "/.csvrotate-spill-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) ::unlink(name.c_str());
  }
  if (fd_ < 0) Fail(errno);
}

SpillFile::~SpillFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The folder as the user chose it: a fault of $TMPDIR is named as one.
std::string SpillFile::Where() const {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && folder_ == tmp ? "$TMPDIR (" + quoted(folder_) + ")" : quoted(folder_);
}

void SpillFile::Fail(int errorCode) const {
  // A path inside the folder is passed so the error message can refer to that folder.
  raise("cannot write a temporary file in " + Where(), errorCode, folder_ + "/x");
}

void SpillFile::Write(const char* data, std::size_t size) {
  if (const int error = writeAll(fd_, data, size)) Fail(error);
}

void SpillFile::Rewind() {
  if (::lseek(fd_, 0, SEEK_SET) != 0) Fail(errno);
}

std::size_t SpillFile::Read(char* buffer, std::size_t size) {
  return readSome(fd_, buffer, size, "cannot read a temporary file in " + Where(), folder_ + "/x");
}

std::string SpillFolderFor(const std::string& outputName) {
  // An empty TMPDIR is ignored. Otherwise the output's folder is used: "out/t.csv" gives "out",
  // "t.csv" gives "." and "/t.csv" gives "/".
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
  if (outputName == kStandard) return "/tmp";
  const auto slash = outputName.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : outputName.substr(0, slash);
}

// ---- OutBuffer ----------------------------------------------------------------------

OutBuffer::OutBuffer(ByteWriter& to, std::size_t capacity)
    : to_(to),
      capacity_(capacity),
      buffer_(std::make_unique_for_overwrite<char[]>(capacity + kSlack)) {
  at = buffer_.get();
  // end_ includes the slack, which Reserve keeps free past every reservation.
  end_ = buffer_.get() + capacity + kSlack;
}

void OutBuffer::Flush() {
  if (at == buffer_.get()) return;
  const auto n = static_cast<std::size_t>(at - buffer_.get());
  // The position is reset before writing, so if the writer throws, the bytes are dropped rather
  // than sent twice.
  at = buffer_.get();
  to_.Write(buffer_.get(), n);
}

void OutBuffer::Append(const char* p, std::size_t n) {
  // Reserve has already flushed when it returns false, so writing directly keeps the bytes in
  // order.
  if (Reserve(n)) {
    std::memcpy(at, p, n);
    at += n;
  } else {
    to_.Write(p, n);
  }
}

void OutBuffer::Fill(char c, std::size_t n) {
  while (n > 0) {
    // Chunks never exceed the capacity, so each Reserve succeeds. With capacity 4096, a fill of
    // 10000 goes as 4096, 4096 and 1808.
    const std::size_t now = std::min(n, capacity_);
    Reserve(now);
    std::memset(at, c, now);
    at += now;
    n -= now;
  }
}
