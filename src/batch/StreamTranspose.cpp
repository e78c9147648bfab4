#include "batch/StreamTranspose.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/BandReader.h"
#include "batch/LineGather.h"
#include "batch/RereadTranspose.h"
#include "batch/WriteBehind.h"
#include "csv/MappedInput.h"

namespace {

constexpr std::size_t kReadChunk = std::size_t{1} << 20;
// The first room for a copied input of unknown size; it doubles as the input needs.
constexpr std::size_t kFirstRoom = std::size_t{16} << 20;
constexpr std::size_t kMaxOutBuffer = std::size_t{512} << 10;
constexpr std::size_t kMaxMergeBuffer = std::size_t{64} << 20;
constexpr std::size_t kMergeBufferStep = std::size_t{256} << 10;
constexpr std::size_t kMaxFanIn = 128;
constexpr std::size_t kSpillLines = std::size_t{1} << 16;
constexpr std::size_t kMaxSideBytes = std::size_t{8} << 20;
// Lines up to this long, on average, are gathered a group of rows per pass.
constexpr std::size_t kMaxGroupedLine = 512;
// Ends each row of a spilled band; no field can hold one.
constexpr std::string_view kSegmentEnd = "\x1a";

// How the memory budget is shared out. A part of it stays free for what the program
// needs besides its big buffers.
struct Budget {
  explicit Budget(std::size_t memory)
      : out(std::clamp<std::size_t>(memory / 16, 64, kMaxOutBuffer)) {
    const std::size_t used = memory / 32 + 2 * out;
    buffers = memory > used ? memory - used : 0;
    band = std::max<std::size_t>(buffers / 4 * 3, 64);
    merge = std::max<std::size_t>(buffers - buffers / 4 * 3, 64);
    fanIn = std::clamp<std::size_t>(merge / kMergeBufferStep, 2, kMaxFanIn);
  }
  std::size_t out;      // Each output buffer.
  std::size_t buffers;  // All the other buffers together.
  std::size_t band;     // A band's bytes and line offsets.
  std::size_t merge;    // Read buffers of the merges that run while bands are being read.
  std::size_t fanIn;    // Bands merged at once.
};

// A band transposed into a temporary file: its rows, each ended by kSegmentEnd.
struct SpilledBand {
  std::unique_ptr<SpillFile> file;
  std::uint64_t lines = 0;
  std::uint64_t widest = 0;
  int level = 0;  // How many merges made it.
};

// Reads the rows of one spilled band in order.
class SegmentReader {
 public:
  SegmentReader(SpillFile& file, std::size_t size)
      : file_(file), size_(size), buffer_(std::make_unique_for_overwrite<char[]>(size)) {
    file_.Rewind();
  }

  // Copies the next row to out, without its end.
  void CopyTo(OutBuffer& out) {
    for (;;) {
      if (pos_ == len_) {
        len_ = file_.Read(buffer_.get(), size_);
        pos_ = 0;
        if (len_ == 0) throw std::logic_error("A temporary file ended early");
      }
      const char* p = buffer_.get() + pos_;
      const void* end = std::memchr(p, kSegmentEnd[0], len_ - pos_);
      const auto n =
          end ? static_cast<std::size_t>(static_cast<const char*>(end) - p) : len_ - pos_;
      out.Append(p, n);
      pos_ += n;
      if (end) {
        ++pos_;
        return;
      }
    }
  }

 private:
  SpillFile& file_;
  std::size_t size_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// Puts bands side by side: row r of the result is row r of each band in turn, joined by
// separators; a band with fewer rows gives empty cells.
void mergeBands(std::vector<SpilledBand>::iterator first, std::vector<SpilledBand>::iterator last,
                OutBuffer& out, char separator, std::string_view rowEnd, std::size_t bufferSize) {
  std::uint64_t widest = 0;
  std::vector<SegmentReader> readers;
  readers.reserve(static_cast<std::size_t>(last - first));
  for (auto b = first; b != last; ++b) {
    widest = std::max(widest, b->widest);
    readers.emplace_back(*b->file, bufferSize);
  }
  for (std::uint64_t row = 0; row < widest; ++row) {
    for (auto b = first; b != last; ++b) {
      if (b != first) out.Put(separator);
      if (row < b->widest) {
        readers[static_cast<std::size_t>(b - first)].CopyTo(out);
      } else {
        out.Fill(separator, b->lines - 1);
      }
    }
    out.Append(rowEnd);
  }
}

// Keeps the spilled bands few: whenever fanIn bands of the same level have gathered, they
// are merged into one band of the next level, so each byte is rewritten only a
// logarithmic number of times and only a bounded number of files stay open.
class Spiller {
 public:
  Spiller(const BatchOptions& options, const Budget& budget) : options_(options), budget_(budget) {}

  void Add(SpilledBand band) {
    bands_.push_back(std::move(band));
    for (;;) {
      const std::size_t n = bands_.size();
      if (n < budget_.fanIn) return;
      const int level = bands_.back().level;
      if (bands_[n - budget_.fanIn].level != level) return;
      MergeLast(budget_.fanIn, budget_.merge / budget_.fanIn);
    }
  }

  // Writes the merged bands to out; the memory of the band reader is free by now.
  void Finish(OutBuffer& out, std::string_view rowEnd) {
    if (bands_.size() > budget_.fanIn) {
      MergeLast(bands_.size() - budget_.fanIn + 1, budget_.buffers / budget_.fanIn);
    }
    const std::size_t size =
        std::clamp<std::size_t>(budget_.buffers / bands_.size(), 16, kMaxMergeBuffer);
    mergeBands(bands_.begin(), bands_.end(), out, options_.separator, rowEnd, size);
  }

 private:
  void MergeLast(std::size_t count, std::size_t bufferSize) {
    SpilledBand merged;
    merged.file = std::make_unique<SpillFile>(options_.spillFolder);
    const auto first = bands_.end() - static_cast<std::ptrdiff_t>(count);
    for (auto b = first; b != bands_.end(); ++b) {
      merged.lines += b->lines;
      merged.widest = std::max(merged.widest, b->widest);
      merged.level = std::max(merged.level, b->level + 1);
    }
    {
      OutBuffer buffer(*merged.file, budget_.out);
      mergeBands(first, bands_.end(), buffer, options_.separator, kSegmentEnd,
                 std::max<std::size_t>(bufferSize, 16));
      buffer.Flush();
    }
    bands_.erase(first, bands_.end());
    bands_.push_back(std::move(merged));
  }

  const BatchOptions& options_;
  const Budget& budget_;
  std::vector<SpilledBand> bands_;
};

// Counts the fields of the widest line, and the lines.
struct WidestSink {
  void Piece(const char*, std::size_t) {}
  void Field(const char*, std::size_t) { ++fields; }
  void EndLine() {
    widest = std::max(widest, fields);
    fields = 0;
    ++lines;
  }
  std::uint64_t fields = 0;
  std::uint64_t widest = 0;
  std::uint64_t lines = 0;
};

// Writes every line with as many fields as the widest one.
struct CopySink {
  void Piece(const char* p, std::size_t n) {
    Start();
    out.Append(p, n);
  }
  void Field(const char* p, std::size_t n) {
    Start();
    out.Append(p, n);
    ++fields;
    started = false;
  }
  void EndLine() {
    out.Fill(separator, widest - fields);
    out.Append(rowEnd);
    fields = 0;
  }
  void Start() {
    if (started) return;
    if (fields != 0) out.Put(separator);
    started = true;
  }

  OutBuffer& out;
  std::uint64_t widest;
  std::string_view rowEnd;
  char separator;
  std::uint64_t fields = 0;
  bool started = false;
};

// Feeds chunks from read(buffer, size) to sink until the input or a Ctrl-Z ends it; the
// buffer holds chunk bytes plus the scanners' padding.
template <class Sink, class Read>
void scanStream(Sink& sink, const BatchOptions& options, char* buffer, std::size_t chunk,
                Read read) {
  ScanRules rules{options.lineEnds};
  rules.separator = options.separator;
  TableScanner<Sink> scanner(sink, rules);
  for (;;) {
    const std::size_t n = read(buffer, chunk);
    if (n == 0 || scanner.Feed(buffer, buffer + n)) break;
  }
  scanner.Finish();
}

// The table in memory when it fits, else through temporary files.
void transposeInMemoryOrSpill(TableInput& in, ByteWriter& out, const BatchOptions& options,
                              const Budget& budget) {
  const std::string_view rowEnd = RowEndOf(options);
  const LineRules rules = RulesOf(options);
  OutBuffer result(out, budget.out);
  Spiller spiller(options, budget);
  {
    // A named file that fits is used where the system keeps it, without copying it in.
    std::unique_ptr<MappedInput> mapped;
    if (options.rereading != Rereading::Never && in.Size() > 0 && in.Size() < budget.band) {
      mapped = in.Map();
    }
    std::optional<BandReader> bands;
    if (mapped) {
      bands.emplace(*mapped, rules, budget.band);
    } else {
      bands.emplace(in, rules, budget.band);
    }
    BandReader& reader = *bands;
    const auto next = [&] {
      if (!mapped) return reader.Next();
      // A page that vanishes from the file reads as its end while lines are found, and as
      // line ends while their fields are taken; the change is reported once they are.
      mapped->SetStopByte(kCtrlZ);
      const auto kind = reader.Next();
      StopAt(*mapped, LineEndByte(options.lineEnds), rules);
      if (options.afterPass) options.afterPass();
      return kind;
    };
    const auto checkUnchanged = [&] {
      if (mapped) mapped->CheckUnchanged();
      in.CheckUnchanged();
    };
    auto kind = next();
    if (kind == BandReader::Band::End) {
      checkUnchanged();
      result.Append(rowEnd);  // No lines: the table is one empty cell.
      result.Flush();
      return;
    }
    if (kind == BandReader::Band::Lines && reader.Exhausted()) {
      // All read before the first byte goes out, which may go to IN itself; a mapped file
      // is still read while the table is written.
      if (!mapped) checkUnchanged();
      if (reader.Bytes() / reader.Lines() <= kMaxGroupedLine) {
        // Room for the rows that a pass gathers beside the one it writes: a small part of
        // the memory the file takes, so the passes over it are few.
        TransposeInGroups(reader, rules, rowEnd, result,
                          std::min(kMaxSideBytes, reader.Bytes() / 4 + 4096));
      } else {
        // Long lines: the part of each line a pass reads stays in the caches for the next.
        TransposeLines(reader, 0, reader.Lines(), rules, rowEnd, result);
      }
      if (mapped) checkUnchanged();
      result.Flush();
      return;
    }
    // Writes one band's rows to a temporary file with write(buffer), which gives their count.
    const auto spill = [&](std::uint64_t lines, auto write) {
      SpilledBand band;
      band.file = std::make_unique<SpillFile>(options.spillFolder);
      OutBuffer buffer(*band.file, budget.out);
      band.lines = lines;
      band.widest = write(buffer);
      buffer.Flush();
      spiller.Add(std::move(band));
    };
    for (; kind != BandReader::Band::End; kind = next()) {
      // Ctrl-Z ends a field in the temporary files; SpillLongLine() looks for it itself.
      if (!rules.ctrlZEnds && kind == BandReader::Band::Lines &&
          std::memchr(reader.Data(), kCtrlZ, reader.Bytes())) {
        throw ETextHoldsCtrlZ();
      }
      if (kind == BandReader::Band::LongLine) {
        spill(1, [&](OutBuffer& buffer) { return reader.SpillLongLine(buffer); });
        continue;
      }
      // In parts of a few lines, whose cursors stay in the processor's caches while their
      // fields are gathered row after row.
      for (std::size_t first = 0; first < reader.Lines(); first += kSpillLines) {
        const std::size_t lines = std::min(kSpillLines, reader.Lines() - first);
        spill(lines, [&](OutBuffer& buffer) {
          TransposeLines(reader, first, lines, rules, kSegmentEnd, buffer);
          return reader.Widest();
        });
      }
    }
    checkUnchanged();
  }
  spiller.Finish(result, rowEnd);
  result.Flush();
}

}  // namespace

std::string_view RowEndOf(const BatchOptions& options) {
  if (options.lineEnds == LineEnds::Lf) return "\n";
  return options.loneCr ? "\r" : "\r\n";
}

LineRules RulesOf(const BatchOptions& options) {
  LineRules rules;
  rules.ends = options.lineEnds;
  rules.skip = options.skip;
  rules.loneCr = options.loneCr;
  rules.separator = options.separator;
  if (options.ownFormat) {
    rules.quoted = options.quoted;
    rules.ctrlZEnds = false;
    rules.crJoinsLf = false;
  }
  return rules;
}

void StopAt(MappedInput& in, char stop, const LineRules& rules) {
  if (rules.OwnFormat()) {
    char tail[kTailBytes];
    PutTail(tail, LineEndByte(rules.ends));
    in.SetTail(tail, sizeof tail);
  }
  in.SetStopByte(stop);
}

void TransposeTable(TableInput& in, ByteWriter& out, const BatchOptions& options) {
  const Budget budget(options.memory);
  const bool reread = options.rereading == Rereading::Always ||
                      (options.rereading == Rereading::Auto && in.Size() >= budget.band);
  if (reread) {
    // A file too big for memory that can be read again needs no temporary files.
    OutBuffer result(out, budget.out);
    if (const auto mapped = in.Map();
        mapped && TransposeByRereading(*mapped, result, options, budget.buffers)) {
      in.CheckUnchanged();
      result.Flush();
      return;
    }
  }
  WriteBehind behind(out, budget.out);
  transposeInMemoryOrSpill(in, behind, options, budget);
  behind.Finish();
}

void CopyTable(TableInput& in, ByteWriter& out, const BatchOptions& options) {
  const Budget budget(options.memory);
  const std::string_view rowEnd = RowEndOf(options);
  OutBuffer result(out, budget.out);
  const std::size_t capacity = in.Size() > 0 ? std::min(budget.band, in.Size() + 1) : budget.band;
  // An input of unknown size gets room as it comes: the budget is a limit, not a need.
  std::size_t room = in.Size() > 0 ? capacity : std::min(capacity, kFirstRoom);
  auto buffer = std::make_unique<BigArray<char>>(room + kScanPadding);
  std::size_t size = 0;
  bool whole = false;
  while (size < capacity) {
    if (size == room) {
      room = std::min(capacity, room * 2);
      auto bigger = std::make_unique<BigArray<char>>(room + kScanPadding);
      std::memcpy(bigger->get(), buffer->get(), size);
      buffer = std::move(bigger);
    }
    const std::size_t n = in.Read(buffer->get() + size, std::min(kReadChunk, room - size));
    if (n == 0) {
      whole = true;
      break;
    }
    size += n;
  }
  if (whole) in.CheckUnchanged();
  WidestSink widest;
  CopySink copy{result, 0, rowEnd, options.separator};
  if (whole) {
    // Both passes run over the bytes in memory.
    const auto once = [&, done = false](char*, std::size_t) mutable {
      if (done) return std::size_t{0};
      done = true;
      return size;
    };
    scanStream(widest, options, buffer->get(), size, once);
    copy.widest = widest.widest;
    scanStream(copy, options, buffer->get(), size, once);
  } else {
    // The first pass keeps what it reads in a temporary file for the second.
    SpillFile spill(options.spillFolder);
    spill.Write(buffer->get(), size);
    const std::size_t chunk = std::min(capacity, kReadChunk);
    bool first = true;
    scanStream(widest, options, buffer->get(), chunk, [&](char* p, std::size_t n) {
      if (std::exchange(first, false)) return size;  // Already in the buffer.
      const std::size_t got = in.Read(p, n);
      spill.Write(p, got);
      return got;
    });
    in.CheckUnchanged();
    spill.Rewind();
    copy.widest = widest.widest;
    scanStream(copy, options, buffer->get(), chunk,
               [&](char* p, std::size_t n) { return spill.Read(p, n); });
  }
  if (widest.lines == 0) result.Append(rowEnd);  // No lines: the table is one empty cell.
  result.Flush();
}
