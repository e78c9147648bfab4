#include "batch/BatchCommand.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <system_error>

#include "app/TableFiles.h"
#include "batch/SeparatorChange.h"
#include "batch/StreamTranspose.h"
#include "csv/FormatDetect.h"
#include "csv/MappedInput.h"
#include "platform/FileIO.h"

namespace {

// The format a big file's start shows is not the format of the whole file.
struct EGuessedWrong {};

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

// Whether OUT is written as a new file that replaces it: a plain file of one link, or
// none yet. Others (a pipe, a device, a file of several links) see the bytes as they come,
// and must not be opened and given up again.
bool newFileFor(const std::string& name) {
  if (name == "-") return false;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_nlink == 1;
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

// What the window decides of a file's format.
struct Decided {
  TableFormat format;
  bool stray = true;      // Quotes do not pair up by counting them.
  bool lastEnded = true;  // The last line ends with a line end (or there is none).
  // Where the first Ctrl-Z byte is, or SIZE_MAX; found only where all of the file was
  // looked through.
  std::uint64_t ctrlZ = SIZE_MAX;
  std::uint64_t size = 0;
  // The same reading of the table: the first Ctrl-Z may lie beyond a guess's bytes.
  bool operator==(const Decided& o) const {
    return format == o.format && stray == o.stray && lastEnded == o.lastEnded;
  }
};

// Decides the format from the first `most` bytes of the file (all of them by default),
// read where the system keeps the file when `map`, else into a buffer. Nothing when
// the first bytes hold no line that ends outside quotes.
std::optional<Decided> decide(const std::string& path, const FormatChoice& choice, bool map = true,
                              std::size_t most = SIZE_MAX) {
  InputFile file(path);
  FormatDetector detector(choice);
  std::size_t size = 0;
  std::uint64_t ctrlZ = SIZE_MAX;
  const auto feed = [&](const char* p, std::size_t n) {
    if (!choice.Complete()) detector.Feed(p, p + n);
    // Looked for while the piece is still in the cache.
    if (ctrlZ == SIZE_MAX) {
      if (const void* z = std::memchr(p, kCtrlZ, n))
        ctrlZ = size + (static_cast<const char*>(z) - p);
    }
    size += n;
  };
  std::unique_ptr<MappedInput> mapped;
  if (map && most == SIZE_MAX) {
    try {
      mapped = std::make_unique<MappedInput>(file.Descriptor(), "cannot read '" + path + "'");
    } catch (const std::system_error&) {
      // Read into a buffer below.
    }
  }
  if (mapped) {
    for (std::size_t at = 0; at < mapped->Size(); at += kChunk) {
      feed(mapped->Data() + at, std::min(kChunk, mapped->Size() - at));
      mapped->Release(at);
    }
  } else if (most != SIZE_MAX) {
    // A start cut inside a quoted field would read as a field left open: it ends at its
    // last LF after an even number of quotes.
    std::string head(most, '\0');
    std::size_t n = 0;
    while (n < most) {
      const std::size_t got = file.Read(head.data() + n, most - n);
      if (got == 0) break;
      n += got;
    }
    std::size_t cut = 0;
    bool inside = false;
    for (std::size_t i = 0; i < n; ++i) {
      inside = inside != (head[i] == '"');
      if (head[i] == '\n' && !inside) cut = i + 1;
    }
    if (n == most && cut == 0) return std::nullopt;  // No line ends where it could.
    feed(head.data(), n < most ? n : cut);
  } else if (!choice.Complete()) {
    // Pieces that stay in the processor's cache between their copy and their look.
    constexpr std::size_t kPiece = std::size_t{128} << 10;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
    while (const std::size_t n = file.Read(buffer.get(), kPiece)) feed(buffer.get(), n);
  }
  Decided decided;
  decided.ctrlZ = ctrlZ;
  decided.size = size;
  decided.format = detector.Finish();
  decided.stray = detector.StrayQuotes();
  // The last two bytes, newest first.
  char last[2] = {0, 0};
  const std::size_t whole = file.Size();
  const std::size_t tail = std::min<std::size_t>(whole, 2);
  ssize_t got = 0;
  do {
    got = ::pread(file.Descriptor(), last, tail, static_cast<off_t>(whole - tail));
  } while (got < 0 && errno == EINTR);
  if (got < 0) RaiseInOutError(errno, path);
  if (got == 2) std::swap(last[0], last[1]);
  const std::size_t text = whole - (decided.format.Bom ? std::min(whole, sizeof kBom) : 0);
  if (decided.format.Break == LineBreak::Lf) {
    decided.lastEnded = text == 0 || last[0] == '\n';
  } else {
    decided.lastEnded =
        text == 0 || last[0] == '\r' || (last[0] == '\n' && text >= 2 && last[1] == '\r');
  }
  return decided;
}

// Output of a table in its own format: a byte-order mark first, and without the last
// line end when the table's last line had none.
class FramedOutput final : public ByteWriter {
 public:
  FramedOutput(ByteWriter& to, bool bom, std::size_t dropped) : to_(to), dropped_(dropped) {
    if (bom) {
      to_.Write(reinterpret_cast<const char*>(kBom), sizeof kBom);
      offset_ = sizeof kBom;
    }
  }
  void Write(const char* p, std::size_t n) override {
    if (dropped_ == 0) {
      to_.Write(p, n);
      return;
    }
    // The last bytes are held back until more come, and dropped at the end.
    if (n >= dropped_) {
      to_.Write(held_.data(), held_.size());
      to_.Write(p, n - dropped_);
      held_.assign(p + n - dropped_, dropped_);
      return;
    }
    held_.append(p, n);
    if (held_.size() > dropped_) {
      to_.Write(held_.data(), held_.size() - dropped_);
      held_.erase(0, held_.size() - dropped_);
    }
  }
  bool Positional() const override { return dropped_ == 0 && to_.Positional(); }
  void WriteAt(const char* p, std::size_t n, std::uint64_t offset) override {
    to_.WriteAt(p, n, offset + offset_);
  }

 private:
  ByteWriter& to_;
  std::size_t dropped_;
  std::size_t offset_ = 0;
  std::string held_;
};

// The output of a table in `format`, through a SeparatorChange when the options ask for
// another separator.
class Separated {
 public:
  Separated(ByteWriter& to, const TableFormat& format, const BatchOptions& options) : to_(to) {
    if (options.outputSeparator != 0 && options.outputSeparator != format.Separator) {
      change_.emplace(to, format, options.outputSeparator);
    }
  }
  ByteWriter& Writer() { return change_ ? *change_ : to_; }
  void Finish() {
    if (change_) change_->Finish();
  }

 private:
  ByteWriter& to_;
  std::optional<SeparatorChange> change_;
};

// The format the streaming engine reads and writes with `options`.
TableFormat streamedFormat(const BatchOptions& options) {
  TableFormat format;
  format.Break = options.lineEnds == LineEnds::Lf ? LineBreak::Lf
                 : options.loneCr                 ? LineBreak::Cr
                                                  : LineBreak::CrLf;
  format.Quoted = options.ownFormat && options.quoted;
  format.Separator = options.separator;
  return format;
}

// `check` runs once everything is read, before OUT is replaced.
using Check = std::function<void()>;

// Output of a table read in a guessed format: each write first runs `guard`, which throws
// once the format of the whole file is known to be another. A wrong guess then ends
// early, where running to its end could write far more than the file (a quote that never
// closes makes the rest of the file one line as wide as all its fields).
class GuardedOutput final : public ByteWriter {
 public:
  GuardedOutput(ByteWriter& to, const Check& guard) : to_(to), guard_(guard) {}
  void Write(const char* p, std::size_t n) override {
    if (guard_) guard_();
    to_.Write(p, n);
  }
  bool Positional() const override { return to_.Positional(); }
  void WriteAt(const char* p, std::size_t n, std::uint64_t offset) override {
    if (guard_) guard_();
    to_.WriteAt(p, n, offset);
  }

 private:
  ByteWriter& to_;
  const Check& guard_;
};
// Runs once OUT is open, told whether its bytes stay unseen until it is committed.
using Ready = std::function<void(bool hidden)>;

void stream(BatchCommand command, TableInput& in, const std::string& outName,
            const BatchOptions& options, const Check& check, const Ready& ready = {},
            const Check& guard = {}) {
  TableOutput out(outName);
  Separated separated(out, streamedFormat(options), options);
  if (ready) ready(out.Positional());
  GuardedOutput guarded(separated.Writer(), guard);
  if (command == BatchCommand::Transpose) {
    TransposeTable(in, guarded, options);
  } else {
    CopyTable(in, guarded, options);
  }
  separated.Finish();
  check();
  out.Commit();
}

// A table in its own format, transposed as the window transposes it.
void streamOwn(TableInput& in, const std::string& outName, const BatchOptions& options,
               const Check& check, const Ready& ready, bool bom, bool dropLastEnd,
               const Check& guard) {
  TableOutput out(outName);
  ready(out.Positional());
  FramedOutput framed(out, bom, dropLastEnd ? RowEndOf(options).size() : 0);
  Separated separated(framed, streamedFormat(options), options);
  GuardedOutput guarded(separated.Writer(), guard);
  TransposeTable(in, guarded, options);
  separated.Finish();
  check();
  out.Commit();
}

// The window's own path: the whole table in a grid, rotated, saved in its format.
void inMemory(BatchCommand command, const std::string& path, const std::string& inName,
              const std::string& outName, const TableFormat& format, const Check& check,
              const BatchOptions& options) {
  TStringGrid grid;
  const std::string verb = command == BatchCommand::Transpose ? "transpose " : "copy ";
  try {
    LoadGrid(grid, path, nullptr, {format.Break, format.Quoted, format.Bom, format.Separator});
  } catch (const ETableTooLarge& e) {
    const std::string most = std::to_string(kMaxGridIndex);
    std::string reason = "the table needs more memory than this computer has available";
    if (e.Reached == ETableTooLarge::Limit::Lines) {
      reason = "the table has more lines than the window's grid can hold (" + most + ")";
    } else if (e.Reached == ETableTooLarge::Limit::Fields) {
      reason = "line " + std::to_string(e.Line) +
               " has more fields than the window's grid can hold (" + most + ")";
    }
    const std::string why = command == BatchCommand::Transpose
                                ? "tables with a quote inside an unquoted field are transposed"
                                : "tables with quoted fields, LF lines or a byte-order mark are "
                                  "copied";
    throw EBatchFileError("cannot " + verb + quotedName(inName),
                          reason + "; " + why + " in memory, as the window holds them");
  } catch (const EInOutError& e) {
    throw EBatchFileError("cannot read " + quotedName(inName), e.what());
  }
  check();
  if (command == BatchCommand::Transpose) RotateGrid(grid);
  TableOutput out(outName);
  Separated separated(out, grid.Format(), options);
  WriteTable(grid, separated.Writer());
  separated.Finish();
  out.Commit();
}

TextLeftOut leftOut(const Decided& d) {
  if (!d.format.Classic() || d.ctrlZ >= d.size) return {};
  return {d.ctrlZ, d.size - d.ctrlZ - 1};
}

}  // namespace

TextLeftOut RunBatchCommand(BatchCommand command, const std::string& inName,
                            const std::string& outName, BatchOptions options,
                            const FormatChoice& given) {
  FormatChoice choice = given;
  // Lines and no quoting forced: the oldest format, with commas unless told otherwise.
  if (choice.quoted == false && choice.lineBreak && !choice.separator) choice.separator = ',';
  // A file written in place over itself must be read whole before the first byte goes out.
  const bool inIsOut = sameFile(inName, outName);
  if (inIsOut) options.rereading = Rereading::Never;
  if (choice.quoted == false && choice.lineBreak && choice.separator == ',') {
    // A forced format without quoting streams whatever the bytes hold.
    options.lineEnds = *choice.lineBreak == LineBreak::Lf ? LineEnds::Lf : LineEnds::Cr;
    TableInput in(inName);
    stream(command, in, outName, options, [] {});
    return {};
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
  // The format was decided from the bytes as they were before: a change since would
  // make the output a mix of two files.
  const auto check = [&] {
    if (!inIsOut && !(FileStamp(path) == before)) {
      throw EBatchFileError("cannot read " + quotedName(inName),
                            "The file changed while it was being read");
    }
  };
  const auto size = before.ok ? static_cast<std::size_t>(before.st.st_size) : 0;
  // How a table of this format goes: streamed in the oldest format, streamed in its
  // own, or in memory as the window holds it. Quotes inside bare fields are read field
  // by field, in memory; so is a file of nothing but a byte-order mark.
  const auto streamsAs = [&](const Decided& d) {
    const TableFormat& format = d.format;
    if (format.Classic() && !format.Bom) return 1;
    const bool own = command == BatchCommand::Transpose && !(format.Quoted && d.stray) &&
                     !(format.Bom && size <= sizeof kBom);
    return own ? 2 : 0;
  };
  // Streams in the format `d`; false, having written nothing, when the table must go
  // in memory after all.
  const auto streamIn = [&](const Decided& d, const Check& done, const Ready& ready,
                            const Check& guard = {}) {
    if (streamsAs(d) == 1) {
      stream(command, *in, outName, options, done, ready, guard);
      return true;
    }
    const TableFormat& format = d.format;
    BatchOptions own = options;
    own.lineEnds = format.Break == LineBreak::Lf ? LineEnds::Lf : LineEnds::Cr;
    own.loneCr = format.Break == LineBreak::Cr;
    own.ownFormat = !format.Classic();
    own.quoted = format.Quoted;
    own.separator = format.Separator;
    own.skip = format.Bom ? sizeof kBom : 0;
    try {
      streamOwn(
          *in, outName, own, done, ready ? ready : [](bool) {}, format.Bom,
          !format.Classic() && !d.lastEnded, guard);
      return true;
    } catch (const ETextHoldsCtrlZ&) {
      return false;  // Nothing was written: the table goes the window's way.
    }
  };
  const auto decideAll = [&](bool map) {
    try {
      return *decide(path, choice, map);
    } catch (const EInOutError& e) {
      throw EBatchFileError("cannot read " + quotedName(inName), e.what());
    }
  };
  std::optional<Decided> decided;
  // A big file is transposed in the format its start shows while the whole of it is
  // looked through beside, on another processor; the output is kept only when the two
  // agree, and is not written where it would be seen before that.
  constexpr std::size_t kGuessed = std::size_t{1} << 20;
  std::shared_future<Decided> whole;
  if (!choice.Complete() && newFileFor(outName) && size > 4 * kGuessed) {
    try {
      whole = std::async(std::launch::async, [&] { return decideAll(false); }).share();
    } catch (const std::system_error&) {
      // No thread to spare: decided below, before anything is written.
    }
  }
  std::optional<Decided> guessed;
  if (whole.valid()) {
    try {
      guessed = decide(path, choice, false, kGuessed);
    } catch (const EInOutError& e) {
      whole.wait();
      throw EBatchFileError("cannot read " + quotedName(inName), e.what());
    }
    if (options.afterPass) options.afterPass();
  }
  if (guessed) {
    const Decided& guess = *guessed;
    const auto confirm = [&] {
      if (!decided) decided = whole.get();
      if (!(*decided == guess)) throw EGuessedWrong();
    };
    // Runs on the thread that writes too: it only looks at the shared result.
    const Check early = [&] {
      if (whole.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
      if (!(whole.get() == guess)) throw EGuessedWrong();
    };
    if (streamsAs(guess) != 0) {
      try {
        const bool streamed = streamIn(
            guess,
            [&] {
              confirm();
              check();
            },
            [&](bool hidden) {
              if (!hidden) confirm();
            },
            early);
        if (streamed) return leftOut(*decided);
        confirm();
        in.reset();
        inMemory(command, path, inName, outName, guess.format, check, options);
        return leftOut(*decided);
      } catch (const EGuessedWrong&) {
        // Read again in the format of the whole.
        in = std::make_unique<TableInput>(path);
      } catch (...) {
        // Bytes read in a format that is not theirs can fail in any way: the failure is
        // the table's only when the guess was right.
        if (!decided) decided = whole.get();
        if (*decided == guess) throw;
        in = std::make_unique<TableInput>(path);
      }
    }
    if (!decided) decided = whole.get();
  } else if (whole.valid()) {
    decided = whole.get();
  } else {
    decided = decideAll(true);
    if (options.afterPass) options.afterPass();
  }
  if (streamsAs(*decided) != 0 && streamIn(*decided, check, {})) return leftOut(*decided);
  in.reset();
  inMemory(command, path, inName, outName, decided->format, check, options);
  return leftOut(*decided);
}
