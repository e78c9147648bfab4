#include "batch/RereadTranspose.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "batch/BandReader.h"
#include "batch/LineIndex.h"
#include "csv/ByteScan.h"
#include "csv/MappedInput.h"
#include "platform/MemoryBudget.h"

namespace {

constexpr std::size_t kPrefetchAhead = 8;
constexpr std::size_t kMaxPrefetchLines = 8;  // Cache lines of 64 bytes.
constexpr std::size_t kMaxReleaseStep = std::size_t{16} << 20;
// A file that the page cache can keep is read again at the speed of memory, but each pass
// maps all of its pages again: past about 30 passes, temporary files cost less. A file
// the cache cannot keep comes from the disk each time.
constexpr std::size_t kMaxPassesCached = 24;
constexpr std::size_t kMaxPassesUncached = 2;

// The lines lie apart in the file: asks early for the part of a coming line that a pass
// reads, `cacheLines` cache lines of it.
void prefetchAhead(const char* const* data, std::size_t i, std::size_t lines,
                   std::size_t cacheLines) {
  if (i + kPrefetchAhead >= lines) return;
  const char* ahead = data[i + kPrefetchAhead];
  for (std::size_t line = 0; line < cacheLines; ++line) __builtin_prefetch(ahead + 64 * line);
}

// What one pass writes: output rows [first, first + count).
struct Band {
  std::size_t first;
  std::size_t count;
  std::uint64_t bytes;
  bool wait;  // For the band before to be written first.
};

// Bytes of a row for their place in the output.
struct Piece {
  std::string_view bytes;
  std::uint64_t offset;
};

// Writes a gathered band on a thread of its own while the next one is gathered, so the
// copying into the system's file cache overlaps the reading.
class BandWriter {
 public:
  explicit BandWriter(OutBuffer& out) : out_(out) {}
  ~BandWriter() {
    if (thread_.joinable()) thread_.join();
  }
  BandWriter(const BandWriter&) = delete;
  BandWriter& operator=(const BandWriter&) = delete;

  // Starts writing `rows`, whose bytes must stay as they are until Wait().
  void Start(std::vector<std::string_view> rows) {
    Launch([this, rows = std::move(rows)] {
      for (const std::string_view row : rows) out_.Append(row);
    });
  }
  // The same for pieces of rows, each at its place in the output.
  void StartAt(std::vector<Piece> pieces) {
    Launch([this, pieces = std::move(pieces)] {
      for (const Piece& piece : pieces) {
        out_.Writer().WriteAt(piece.bytes.data(), piece.bytes.size(), piece.offset);
      }
    });
  }

  // Waits until the rows are written; throws what writing them threw.
  void Wait() {
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  void Launch(std::function<void()> write) {
    Wait();
    job_ = std::move(write);
    try {
      thread_ = std::thread([this] {
        try {
          job_();
        } catch (...) {
          error_ = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      job_();  // No thread to spare: written before the next band is gathered.
    }
  }

  OutBuffer& out_;
  std::function<void()> job_;
  std::thread thread_;
  std::exception_ptr error_;
};
class Passes {
 public:
  Passes(MappedInput& in, Index& index, const LineRules& rules, OutBuffer& out,
         std::size_t releaseStep)
      : in_(in),
        index_(index),
        lineEnd_(LineEndByte(rules.ends)),
        separator_(rules.separator),
        lf_(rules.DropsCr()),
        rowEnd_(rules.RowEnd()),
        out_(out),
        releaseStep_(releaseStep) {}

  OutBuffer& Out() const { return out_; }

  // Bytes of output row `row`, without its end: a field of every line and the separators.
  std::uint64_t RowBytes(std::size_t row) const {
    return index_.widths.get()[row] + index_.lines - 1;
  }

  // Gathers the band's rows, each with its end, in `buffer` from every line.
  template <class Finder>
  std::vector<std::string_view> Gather(Band band, char* buffer) {
    std::vector<char*> at(band.count);
    std::vector<char*> ends(band.count);
    char* next = buffer;
    for (std::size_t r = 0; r < band.count; ++r) {
      at[r] = next;
      ends[r] = next + RowBytes(band.first + r);
      next = ends[r] + kRowGap;
    }
    Releaser releaser(in_, releaseStep_);
    const std::size_t lines = index_.lines;
    const char** data = index_.cursors.get();
    const std::size_t prefetchLines = std::clamp<std::size_t>(
        static_cast<std::size_t>(next - buffer) / lines / 64 + 1, 1, kMaxPrefetchLines);
    for (std::size_t i = 0; i < lines; ++i) {
      prefetchAhead(data, i, lines, prefetchLines);
      if (in_.Vanished()) Changed();
      const char* p = data[i];
      releaser.Passed(p);
      for (std::size_t r = 0; r < band.count; ++r) {
        const FieldEnd end = Finder::Find(p, separator_, lineEnd_);
        const std::size_t n = FieldBytes(p, end);
        char* q = at[r];
        // Only a file changed under us has more bytes than counted.
        if (n > static_cast<std::size_t>(ends[r] - q)) Changed();
        at[r] = PutField(q, i != 0, separator_, p, n);
        p = end.at + end.comma;
      }
      data[i] = p;
    }
    for (std::size_t r = 0; r < band.count; ++r) {
      if (at[r] != ends[r]) Changed();
    }
    in_.CheckUnchanged();
    std::vector<std::string_view> rows(band.count);
    for (std::size_t r = 0; r < band.count; ++r) {
      char* row = ends[r] - RowBytes(band.first + r);
      std::memcpy(ends[r], rowEnd_.data(), rowEnd_.size());
      rows[r] = {row, static_cast<std::size_t>(ends[r] - row) + rowEnd_.size()};
    }
    return rows;
  }

  // Gathers the band's rows a piece at a time, each row in its share of `chunk` bytes, and
  // hands the pieces to `writer` for their places in the output, which start at `offsets`.
  // A field longer than a row's share is written from the file as it is.
  template <class Finder>
  void GatherInChunks(Band band, std::vector<std::uint64_t> offsets, char* const buffers[2],
                      std::size_t chunk, BandWriter& writer) {
    const std::size_t share = chunk / band.count;
    std::vector<char*> start(band.count), at(band.count), limit(band.count);
    const std::vector<std::uint64_t> rowStarts = offsets;
    writer.Wait();  // The band before may still be writing from either buffer.
    int which = 0;
    const auto begin = [&] {
      for (std::size_t r = 0; r < band.count; ++r) {
        start[r] = at[r] = buffers[which] + r * share;
        limit[r] = start[r] + share - kRowGap;
      }
    };
    const auto flush = [&] {
      std::vector<Piece> pieces;
      for (std::size_t r = 0; r < band.count; ++r) {
        const auto n = static_cast<std::size_t>(at[r] - start[r]);
        if (n > 0) pieces.push_back({{start[r], n}, offsets[r]});
        offsets[r] += n;
      }
      writer.StartAt(std::move(pieces));
      which ^= 1;
      begin();
    };
    begin();
    std::uint64_t bandBytes = 0;
    for (std::size_t r = 0; r < band.count; ++r) bandBytes += RowBytes(band.first + r);
    Releaser releaser(in_, releaseStep_);
    const std::size_t lines = index_.lines;
    const char** data = index_.cursors.get();
    const std::size_t prefetchLines =
        std::clamp<std::size_t>(bandBytes / lines / 64 + 1, 1, kMaxPrefetchLines);
    char** const rowAt = at.data();
    char* const* const rowLimit = limit.data();
    for (std::size_t i = 0; i < lines; ++i) {
      prefetchAhead(data, i, lines, prefetchLines);
      if (in_.Vanished()) Changed();
      const char* p = data[i];
      releaser.Passed(p);
      const std::size_t comma = i != 0;
      for (std::size_t r = 0; r < band.count; ++r) {
        const FieldEnd end = Finder::Find(p, separator_, lineEnd_);
        const std::size_t n = FieldBytes(p, end);
        if (n + comma > static_cast<std::size_t>(rowLimit[r] - rowAt[r])) {
          flush();
          if (n + comma > static_cast<std::size_t>(rowLimit[r] - rowAt[r])) {
            // Longer than a row's share: written from the file as it is.
            writer.Wait();
            out_.Writer().WriteAt(&separator_, comma, offsets[r]);
            out_.Writer().WriteAt(p, n, offsets[r] + comma);
            offsets[r] += n + comma;
            p = end.at + end.comma;
            continue;
          }
        }
        char* q = rowAt[r];
        rowAt[r] = PutField(q, comma, separator_, p, n);
        p = end.at + end.comma;
      }
      data[i] = p;
    }
    // Only a file changed under us gives rows of other sizes than counted.
    for (std::size_t r = 0; r < band.count; ++r) {
      const auto n = static_cast<std::uint64_t>(at[r] - start[r]);
      if (offsets[r] + n - rowStarts[r] != RowBytes(band.first + r)) Changed();
      std::memcpy(at[r], rowEnd_.data(), rowEnd_.size());
      at[r] += rowEnd_.size();
    }
    in_.CheckUnchanged();
    flush();
  }

  // Writes one row too big for the band's memory as it is read.
  template <class Finder>
  void Stream(std::size_t row) {
    Releaser releaser(in_, releaseStep_);
    std::uint64_t bytes = 0;
    const std::size_t lines = index_.lines;
    for (std::size_t i = 0; i < lines; ++i) {
      if (in_.Vanished()) Changed();
      const char* p = index_.cursors.get()[i];
      releaser.Passed(p);
      const FieldEnd end = Finder::Find(p, separator_, lineEnd_);
      const std::size_t n = FieldBytes(p, end);
      if (i != 0) out_.Put(separator_);
      out_.Append(p, n);
      bytes += n;
      index_.cursors.get()[i] = end.at + end.comma;
    }
    if (bytes != index_.widths.get()[row]) Changed();
    in_.CheckUnchanged();
    out_.Append(rowEnd_);
  }

 private:
  std::size_t FieldBytes(const char* p, FieldEnd end) const {
    return FieldLength(p, end, lf_, index_.sentinel);
  }

  // Reports the change; a file that checks as unchanged cannot give other bytes.
  [[noreturn]] void Changed() const {
    in_.CheckUnchanged();
    throw std::logic_error("A file read again gave other bytes");
  }

  MappedInput& in_;
  Index& index_;
  char lineEnd_;
  char separator_;
  bool lf_;
  std::string_view rowEnd_;
  OutBuffer& out_;
  std::size_t releaseStep_;
};

// Cuts the output rows from `from` on into bands. A band is gathered while the one before
// it is written, so the two together fit `memory`; the first one fits beside `writing`
// bytes still being written. A band that does not fit beside the one before waits until
// that one is written. A row bigger than `memory` is a band of its own and streams.
std::vector<Band> bandsOf(const Passes& passes, std::size_t from, std::size_t rows,
                          std::size_t memory, std::uint64_t writing) {
  std::vector<Band> bands;
  std::uint64_t used = 0;
  for (std::size_t row = from; row < rows; ++row) {
    const std::uint64_t bytes = passes.RowBytes(row) + kRowGap;
    if (bands.empty() || used + bytes + writing > memory) {
      if (!bands.empty()) writing = used;
      const bool wait = bytes + writing > memory;
      if (wait) writing = 0;
      bands.push_back({row, 0, 0, wait});
      used = 0;
    }
    ++bands.back().count;
    used += bytes;
    bands.back().bytes = used;
  }
  return bands;
}

// Two buffers of a chunk each: one being gathered, one being written. Rows share a chunk
// in pieces of at least kMinPiece bytes where the memory allows. Small chunks stay in the
// processor's cache until they are written.
constexpr std::size_t kMinChunk = std::size_t{4} << 20;
constexpr std::size_t kMaxChunk = std::size_t{64} << 20;
constexpr std::size_t kMinPiece = std::size_t{64} << 10;

// Writes all `rows` rows, as many in each pass as their pieces allow, to an output that
// takes bytes at any place; false, before any is written, when that takes too many passes.
template <class Finder>
bool inChunks(Passes& passes, std::size_t rows, std::size_t memory, std::size_t maxPasses,
              std::size_t rowEnd, const BatchOptions& options) {
  const std::size_t chunk =
      std::clamp<std::size_t>(std::clamp(rows * kMinPiece, kMinChunk, kMaxChunk), 2 * kRowGap,
                              std::max<std::size_t>(memory / 2, 2 * kRowGap));
  const std::size_t perBand = std::clamp<std::size_t>(
      chunk / kMinPiece, 1, std::max<std::size_t>(chunk / (2 * kRowGap), 1));
  if ((rows + perBand - 1) / perBand > maxPasses) return false;
  BigArray<char> first(chunk), second(chunk);
  char* const buffers[] = {first.get(), second.get()};
  BandWriter writer(passes.Out());
  std::uint64_t offset = 0;
  for (std::size_t row = 0; row < rows; row += perBand) {
    const Band band{row, std::min(perBand, rows - row), 0, false};
    std::vector<std::uint64_t> offsets;
    for (std::size_t r = row; r < row + band.count; ++r) {
      offsets.push_back(offset);
      offset += passes.RowBytes(r) + rowEnd;
    }
    passes.GatherInChunks<Finder>(band, std::move(offsets), buffers, chunk, writer);
    if (options.afterPass) options.afterPass();
  }
  writer.Wait();
  return true;
}

template <class Finder>
bool transposeByRereading(MappedInput& in, OutBuffer& out, const BatchOptions& options,
                          std::size_t memory) {
  const bool always = options.rereading == Rereading::Always;
  const std::size_t physical = PhysicalMemory();
  const std::size_t maxPasses = always                                      ? SIZE_MAX
                                : physical == 0 || in.Size() > physical / 2 ? kMaxPassesUncached
                                                                            : kMaxPassesCached;
  const std::size_t releaseStep = std::clamp<std::size_t>(memory / 64, 4096, kMaxReleaseStep);
  // The mapped pages between releases, with what the system maps around a touched page.
  memory -= std::min(memory, 2 * releaseStep);
  // The output is about as big as the input; give up early on what takes too many passes.
  if (!always && in.Size() / std::max<std::size_t>(memory / 2, 1) >= maxPasses) return false;

  // Each line and column takes 8 bytes; there cannot be more than the file has bytes.
  const std::size_t indexLimit =
      std::min(in.Size() + 1, std::max(memory, always ? physical : 0) / 64);
  Index index(indexLimit, indexLimit);
  in.SetStopByte(kCtrlZ);
  // Output that takes bytes at any place gets every row a piece at a time from the second
  // pass on, as the first rows would be: the first pass gathers nothing.
  const bool positional = out.Writer().Positional();
  const LineRules rules = RulesOf(options);
  FirstRows first = positional ? FirstRows() : PlanFirstRows(in, rules, memory);
  Indexed indexed = IndexLines(in, rules, releaseStep, index, first);
  if (indexed == Indexed::Again) {
    first = FirstRows();
    indexed = IndexLines(in, rules, releaseStep, index, first);
  }
  in.CheckUnchanged();
  if (options.afterPass) options.afterPass();
  if (indexed != Indexed::Done) return false;
  const std::string_view rowEnd = RowEndOf(options);
  if (index.lines == 0) {
    out.Append(rowEnd);  // No lines: the table is one empty cell.
    return true;
  }
  const std::size_t indexBytes = (index.lines + index.columns) * sizeof(std::uint64_t);
  const std::size_t bandMemory = std::max<std::size_t>(memory - std::min(memory, indexBytes), 64);

  const char lineEnd = LineEndByte(options.lineEnds);
  if (index.sentinel) in.SetByte(static_cast<std::size_t>(index.sentinel - in.Data()), lineEnd);
  StopAt(in, lineEnd, rules);
  Passes passes(in, index, rules, out, releaseStep);
  if (positional) {
    return inChunks<Finder>(passes, index.columns, bandMemory, maxPasses, rowEnd.size(), options);
  }
  const std::size_t gathered = std::min(first.Count(), index.columns);
  const std::vector<Band> bands =
      bandsOf(passes, gathered, index.columns, bandMemory, first.Bytes());
  if (bands.size() > maxPasses) return false;
  BandWriter writer(out);
  if (gathered > 0) writer.Start(first.Rows(gathered, rowEnd));
  std::unique_ptr<BigArray<char>> written;  // What the writer writes from.
  const auto wait = [&] {
    writer.Wait();
    first.Free();
    written.reset();
  };
  for (const Band& band : bands) {
    if (band.wait) wait();
    if (band.bytes > bandMemory) {
      wait();
      passes.Stream<Finder>(band.first);
    } else {
      auto buffer = std::make_unique<BigArray<char>>(static_cast<std::size_t>(band.bytes));
      writer.Start(passes.Gather<Finder>(band, buffer->get()));
      first.Free();
      written = std::move(buffer);
    }
    if (options.afterPass) options.afterPass();
  }
  writer.Wait();
  return true;
}

}  // namespace

bool TransposeByRereading(MappedInput& in, OutBuffer& out, const BatchOptions& options,
                          std::size_t memory) {
  return WithRulesFinder(RulesOf(options), [&](auto finder) {
    return transposeByRereading<decltype(finder)>(in, out, options, memory);
  });
}
