#include "batch/BatchCommand.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "app/MappedInput.h"
#include "app/TableFiles.h"
#include "platform/FileIO.h"

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

std::string quotedName(const std::string& name) {
  return name == "-" ? "standard input" : "'" + name + "'";
}

// Whether two names lead to one file, which then may be written while it is read.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// What tells a changed file: where it is, its size and its time of change.
struct FileStamp {
  explicit FileStamp(const std::string& name) { ok = ::stat(name.c_str(), &st) == 0; }
  bool operator==(const FileStamp& o) const {
    return ok && o.ok && st.st_dev == o.st.st_dev && st.st_ino == o.st.st_ino &&
           st.st_size == o.st.st_size && st.st_mtim.tv_sec == o.st.st_mtim.tv_sec &&
           st.st_mtim.tv_nsec == o.st.st_mtim.tv_nsec;
  }
  struct stat st {};
  bool ok = false;
};

// Standard input or a pipe kept whole, so that its format can be decided before it is
// read as a table: in memory while it fits the budget, else in a temporary file.
class HeldInput {
 public:
  HeldInput(TableInput& in, std::size_t budget, const std::string& folder) {
    memory_ = ::memfd_create("csvrotate-input", MFD_CLOEXEC);
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    std::size_t held = 0;
    while (const std::size_t n = in.Read(buffer.get(), kChunk)) {
      if (memory_ >= 0 && (held + n > budget || !writeAll(memory_, buffer.get(), n))) {
        ToFile(folder, held);
      }
      if (memory_ < 0) {
        if (!spill_) spill_ = std::make_unique<SpillFile>(folder);
        spill_->Write(buffer.get(), n);
      }
      held += n;
    }
  }
  ~HeldInput() {
    if (memory_ >= 0) ::close(memory_);
  }
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;

  // A name that opens the bytes held.
  std::string Path() const {
    return "/proc/self/fd/" + std::to_string(memory_ >= 0 ? memory_ : spill_->Descriptor());
  }

 private:
  static bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t done = ::write(fd, p, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      p += done;
      n -= static_cast<std::size_t>(done);
    }
    return true;
  }

  // Moves the first `held` bytes from memory to a temporary file.
  void ToFile(const std::string& folder, std::size_t held) {
    spill_ = std::make_unique<SpillFile>(folder);
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    for (std::size_t at = 0; at < held;) {
      const ssize_t n =
          ::pread(memory_, buffer.get(), std::min(kChunk, held - at), static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::system_error(errno, std::generic_category(), "memory file");
      spill_->Write(buffer.get(), static_cast<std::size_t>(n));
      at += static_cast<std::size_t>(n);
    }
    ::close(memory_);
    memory_ = -1;
  }

  int memory_ = -1;
  std::unique_ptr<SpillFile> spill_;
};

// Whether the file holds no quote, CR or Ctrl-Z byte and ends with an LF: then its
// LF lines transposed by the streaming engine give the window's bytes.
bool plainLfLines(const std::string& path) {
  try {
    InputFile file(path);
    MappedInput mapped(file.Descriptor(), path);
    const std::size_t size = mapped.Size();
    if (size == 0 || mapped.Data()[size - 1] != '\n') return false;
    for (std::size_t at = 0; at < size; at += kChunk) {
      const char* p = mapped.Data() + at;
      const std::size_t n = std::min(kChunk, size - at);
      for (const char c : {'"', '\r', kCtrlZ}) {
        if (std::memchr(p, c, n)) return false;
      }
      mapped.Release(at);
    }
    return !mapped.Vanished();
  } catch (const std::system_error&) {
    return false;
  } catch (const EInOutError&) {
    return false;
  }
}

// `check` runs once everything is read, before OUT is replaced.
using Check = std::function<void()>;

void stream(BatchCommand command, TableInput& in, const std::string& outName,
            const BatchOptions& options, const Check& check) {
  TableOutput out(outName);
  if (command == BatchCommand::Transpose) {
    TransposeTable(in, out, options);
  } else {
    CopyTable(in, out, options);
  }
  check();
  out.Commit();
}

// The window's own path: the whole table in a grid, rotated, saved in its format.
void inMemory(BatchCommand command, const std::string& path, const std::string& inName,
              const std::string& outName, const TableFormat& format, const Check& check) {
  TStringGrid grid;
  const std::string verb = command == BatchCommand::Transpose ? "transpose " : "copy ";
  try {
    LoadGrid(grid, path, nullptr, {format.Break, format.Quoted, format.Bom});
  } catch (const ETableTooLarge& e) {
    const std::string most = std::to_string(kMaxGridIndex);
    std::string reason = "the table needs more memory than this computer has available";
    if (e.Reached == ETableTooLarge::Limit::Lines) {
      reason = "the table has more lines than the window's grid can hold (" + most + ")";
    } else if (e.Reached == ETableTooLarge::Limit::Fields) {
      reason = "line " + std::to_string(e.Line) +
               " has more fields than the window's grid can hold (" + most + ")";
    }
    throw EBatchFileError("cannot " + verb + quotedName(inName),
                          reason +
                              "; tables with quoted fields, LF lines or a byte-order mark "
                              "are " +
                              (command == BatchCommand::Transpose ? "transposed" : "copied") +
                              " in memory, as the window holds them");
  } catch (const EInOutError& e) {
    throw EBatchFileError("cannot read " + quotedName(inName), e.what());
  }
  check();
  if (command == BatchCommand::Transpose) RotateGrid(grid);
  TableOutput out(outName);
  WriteTable(grid, out);
  out.Commit();
}

}  // namespace

void RunBatchCommand(BatchCommand command, const std::string& inName, const std::string& outName,
                     BatchOptions options, const FormatChoice& choice) {
  // A file written in place over itself must be read whole before the first byte goes out.
  const bool inIsOut = sameFile(inName, outName);
  if (inIsOut) options.rereading = Rereading::Never;
  if (choice.quoted == false && choice.lineBreak) {
    // A forced format without quoting streams whatever the bytes hold.
    options.lineEnds = *choice.lineBreak == LineBreak::Lf ? LineEnds::Lf : LineEnds::Cr;
    TableInput in(inName);
    stream(command, in, outName, options, [] {});
    return;
  }
  options.lineEnds = LineEnds::Cr;
  auto in = std::make_unique<TableInput>(inName);
  // Bytes that cannot be looked through before they are read (standard input, a pipe)
  // are held first, then read from there as a named file is.
  std::optional<HeldInput> held;
  std::string path = inName;
  if (inName == "-" || in->Size() == 0) {
    held.emplace(*in, options.memory, options.spillFolder);
    path = held->Path();
    in = std::make_unique<TableInput>(path);
  }
  const FileStamp before(path);
  TableFormat format;
  try {
    InputFile file(path);
    format = DetectFileFormat(file, path, choice);
  } catch (const EInOutError& e) {
    throw EBatchFileError("cannot read " + quotedName(inName), e.what());
  }
  if (options.afterPass) options.afterPass();
  // The format was decided from the bytes as they were before: a change since would
  // make the output a mix of two files.
  const auto check = [&] {
    if (!inIsOut && !(FileStamp(path) == before)) {
      throw EBatchFileError("cannot read " + quotedName(inName),
                            "The file changed while it was being read");
    }
  };
  if (format.Classic() && !format.Bom) {
    stream(command, *in, outName, options, check);
  } else if (command == BatchCommand::Transpose && format.Break == LineBreak::Lf && !format.Bom &&
             plainLfLines(path)) {
    options.lineEnds = LineEnds::Lf;
    stream(command, *in, outName, options, check);
  } else {
    in.reset();
    inMemory(command, path, inName, outName, format, check);
  }
}
