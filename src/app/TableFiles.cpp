#include "app/TableFiles.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/BatchIO.h"
#include "basegrid/TextCodec.h"
#include "csv/FormatDetect.h"
#include "csv/MappedInput.h"
#include "csv/QuotedScanner.h"
#include "csv/SegmentedLoad.h"
#include "csv/TableScanner.h"
#include "platform/FileIO.h"
#include "platform/MemoryBudget.h"

// The fuzz build reads a few bytes at a time, so that every case at a chunk boundary is met.
#ifndef CSVROTATE_READ_CHUNK
#define CSVROTATE_READ_CHUNK (std::size_t{1} << 20)
#endif

namespace {

constexpr std::size_t kReadChunk = CSVROTATE_READ_CHUNK;
constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;

// Hands formatted bytes to the file being saved.
class FileWriter final : public ByteWriter {
 public:
  explicit FileWriter(OutputFile& file) : file_(file) {}
  void Write(const char* data, std::size_t size) override { file_.Write(data, size); }

 private:
  OutputFile& file_;
};

// Stores each line's cells when the line is complete, so a line cut short by a failure
// is never stored. The table is as wide as its widest line.
class GridSink {
 public:
  // `exact`: rows keep their empty last fields, so that each keeps its width.
  GridSink(TStringGrid& grid, bool exact) : grid_(grid), store_(grid.Store()), exact_(exact) {}

  // Some line had fewer fields than another.
  bool Ragged() const { return line_ > 0 && narrowest_ != widest_; }

  int LinesStored() const { return line_; }
  // What the table read so far takes, the line in progress included.
  std::size_t MemoryUse() const {
    return store_.pool().bytes() + (handles_ + cells_.capacity()) * sizeof(TextHandle) +
           static_cast<std::size_t>(line_) * kRowCost;
  }
  // Drops the bytes of a field cut short.
  void Abandon() {
    if (pieces_) store_.piecesPool().abandonPieces(*pieces_);
    pieces_.reset();
  }

  void Piece(const char* p, std::size_t n) {
    if (!pieces_) pieces_ = store_.piecesPool().beginPieces();
    store_.piecesPool().appendPiece(p, n);
  }

  void Field(const char* p, std::size_t n) {
    if (line_ >= kMaxGridIndex || cells_.size() >= static_cast<std::size_t>(kMaxGridIndex)) {
      TooLarge();
    }
    if (!pieces_) {
      const TextHandle h = n <= TextPool::kShortMax ? TextPool::makeShortPadded(p, n) : 0;
      cells_.push_back(h != TextPool::kEmpty || n == 0 ? h : store_.addText({p, n}));
      return;
    }
    store_.piecesPool().appendPiece(p, n);
    cells_.push_back(store_.piecesPool().endPieces(*pieces_));
    pieces_.reset();
  }

  [[gnu::cold]] [[noreturn]] void TooLarge() {
    if (line_ >= kMaxGridIndex) throw LineLimitError();
    if (pieces_) store_.piecesPool().abandonPieces(*pieces_);
    pieces_.reset();
    throw FieldLimitError(line_ + 1);
  }

  void EndLine() {
    const std::size_t fields = cells_.size();
    narrowest_ = std::min(narrowest_, fields);
    if (!exact_) {
      while (!cells_.empty() && cells_.back() == TextPool::kEmpty) cells_.pop_back();
    }
    store_.setRowStart(line_, cells_);
    handles_ += cells_.size();
    cells_.clear();
    // The table is as wide as its widest line, so no field is left outside it.
    if (fields > widest_) {
      widest_ = fields;
      grid_.SetColCount(static_cast<int>(fields));
    }
    ++line_;
  }

 private:
  TStringGrid& grid_;
  CellStore& store_;
  std::vector<TextHandle> cells_;      // The current line's fields so far.
  std::optional<std::size_t> pieces_;  // A field that runs across read chunks.
  std::size_t handles_ = 0;            // Cells stored in rows.
  int line_ = 0;
  std::size_t widest_ = 0;
  std::size_t narrowest_ = ~std::size_t{0};
  bool exact_;
};

}  // namespace

namespace {

// Reads what a pipe or device gives, up to the memory the table may take, so that its
// format can be decided from all of it before the first field is stored.
std::string readWhole(InputFile& file, Progress* progress, MemoryBudget& budget) {
  std::string data;
  std::size_t done = 0;
  file.SetWaitHandler([&] { ReportProgress(progress, done, 0); });
  for (;;) {
    ReportProgress(progress, done, 0);
    if (data.capacity() - done < kReadChunk) {
      const std::size_t want = std::max(2 * data.capacity(), done + kReadChunk);
      // While the bytes move to the bigger room, the old room is held too.
      if (!budget.Allows(data.capacity() + want)) throw ETooLittleMemory(kTooLargeMessage);
      data.reserve(want);
    }
    data.resize(done + kReadChunk);
    const std::size_t n = file.Read(data.data() + done, kReadChunk);
    if (n == 0) break;
    done += n;
  }
  data.resize(done);
  file.SetWaitHandler({});
  return data;
}

}  // namespace

// Decides the format of a regular file from all of its bytes, read beside the loading
// so that the loading's own reads are untouched: where the system keeps the file when
// it can be mapped, so nothing is copied, else read into a buffer.
static void DetectFile(FormatDetector& detector, const InputFile& file, const std::string& fileName,
                       Progress* progress) {
  std::unique_ptr<MappedInput> mapped;
  try {
    mapped = std::make_unique<MappedInput>(file.Descriptor(), "cannot read '" + fileName + "'");
  } catch (const std::system_error&) {
    // Read into a buffer below.
  }
  if (mapped) {
    // A part of the file that vanishes reads as line ends; whoever needs the bytes to
    // stay checks the file after reading it.
    for (std::size_t at = 0; at < mapped->Size(); at += kReadChunk) {
      ReportProgress(progress, 0, mapped->Size());
      const char* p = mapped->Data() + at;
      detector.Feed(p, p + std::min(kReadChunk, mapped->Size() - at));
      mapped->Release(at);
    }
    return;
  }
  const std::size_t chunk = std::min<std::size_t>(kReadChunk, file.Size());
  const auto buffer = std::make_unique<char[]>(chunk);
  for (std::size_t at = 0; at < file.Size();) {
    ReportProgress(progress, 0, file.Size());
    const ssize_t n = ::pread(file.Descriptor(), buffer.get(), chunk, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseInOutError(errno, fileName);
    if (n == 0) break;
    detector.Feed(buffer.get(), buffer.get() + n);
    at += static_cast<std::size_t>(n);
  }
}

ScanRules ScanRulesFor(const TableFormat& format) {
  return ScanRules{format.Break == LineBreak::Lf ? LineEnds::Lf : LineEnds::Cr, false,
                   format.Classic(), format.Quoted, format.Separator};
}

TableFormat DetectFileFormat(const InputFile& file, const std::string& fileName,
                             const FormatChoice& choice, Progress* progress) {
  FormatDetector detector(choice);
  if (!choice.Complete()) DetectFile(detector, file, fileName, progress);
  return detector.Finish();
}

// Loads a regular file on several threads (see SegmentedLoad.h) and finishes the table
// as LoadGrid does. Kept out of LoadGrid, whose one-thread loop stays as it was compiled.
[[gnu::noinline]] static LoadEnd loadSegmented(TStringGrid& grid, const InputFile& file,
                                               TableFormat format, const LoadPlan& plan,
                                               const std::vector<bool>& parity, std::size_t chunk,
                                               Progress* progress, MemoryBudget& budget) {
  const std::uint64_t size = file.Size();
  const std::uint64_t bodyStart = format.Bom ? sizeof kBom : 0;
  SegmentedResult read;
  try {
    read = LoadSegments(grid, file, std::min<std::uint64_t>(bodyStart, size), ScanRulesFor(format),
                        !format.Classic(), plan, parity, chunk, progress, budget);
  } catch (const std::bad_alloc&) {
    read.stoppedBy = std::make_exception_ptr(ETooLittleMemory(kTooLargeMessage));
  }
  grid.SetRowCount(read.lines);
  format.Encoding = read.utf8 ? TextEncoding::Utf8 : TextEncoding::Cp1252;
  format.Ragged = !format.Classic() && read.ragged;
  if (!read.stoppedBy && !format.Classic()) format.FinalLineEnd = read.lineEnded;
  if (read.stoppedBy) grid.Store().releaseSpareText();
  grid.SetFormat(format);
  grid.Invalidate();
  if (read.stoppedBy) {
    try {
      std::rethrow_exception(read.stoppedBy);
    } catch (const std::bad_alloc&) {
      throw ETooLittleMemory(kTooLargeMessage);
    }
  }
  return {read.bytesAfterText};
}

LoadEnd LoadGrid(TStringGrid& grid, const std::string& fileName, Progress* progress,
                 const FormatChoice& choice) {
  // Opened first: a name that cannot be read leaves the table the user had.
  InputFile file(fileName);
  MemoryBudget budget;
  // A pipe or device is read whole first; a file is looked through before it is loaded.
  std::optional<std::string> held;
  FormatDetector detector(choice);
  // A big file is read on every core, in segments cut where the detector tells whether
  // a quote is open.
  const LoadPlan plan = PlanLoad(file.Size());
  if (file.Size() == 0) {
    held = readWhole(file, progress, budget);
    detector.Feed(held->data(), held->data() + held->size());
  } else {
    const std::vector<std::uint64_t> marks = plan.ParityMarks();
    if (plan.workers > 1) detector.MarkQuoteParity(marks);
    if (!choice.Complete() && (plan.workers < 2 || !DetectInParts(detector, file, choice, marks,
                                                                  plan.workers, progress))) {
      if (plan.workers > 1) {
        detector = FormatDetector(choice);
        detector.MarkQuoteParity(marks);
      }
      DetectFile(detector, file, fileName, progress);
    }
  }
  TableFormat format = detector.Finish();
  const std::size_t size = held ? held->size() : file.Size();
  grid.ClearAllCells();
  grid.SetColCount(0);
  grid.SetRowCount(0);
  grid.SetFormat({});
  grid.TableReplaced();
  // Long cells cannot hold more than the file does (plus a length word for each field
  // that runs across chunks); reserving that up front spares the pool its copies.
  const std::size_t most = budget.Limit() + kReadChunk + 2 * sizeof(std::uint64_t);
  const std::size_t known = size + sizeof(std::uint64_t) * (size / kReadChunk + 2);
  try {
    grid.Store().reserveText(size > 0 ? std::min(known, most) : most);
  } catch (const std::bad_alloc&) {
    // Too little address space for the room (a ulimit): the pool grows as it goes.
  }
  GridSink sink(grid, !format.Classic());
  LoadEnd loadEnd;
  // Quotes inside bare fields leave counting quotes no way to pair them: such files are
  // walked field by field.
  const bool walk = format.Quoted && detector.StrayQuotes();
  TableScanner<GridSink> scanner(sink, ScanRulesFor(format));
  QuotedScanner<GridSink> walker(sink, format.Break == LineBreak::Lf ? '\n' : '\r', true,
                                 format.Separator);
  Utf8Validator utf8;
  const auto finish = [&] {
    grid.SetRowCount(sink.LinesStored());
    format.Encoding = utf8.Valid() ? TextEncoding::Utf8 : TextEncoding::Cp1252;
    format.Ragged = !format.Classic() && sink.Ragged();
    grid.SetFormat(format);
    grid.Invalidate();
  };
  // A small file gets a small buffer: no point in touching a megabyte for a few lines.
  const std::size_t chunk =
      std::clamp<std::size_t>(size + 1, std::min<std::size_t>(4096, kReadChunk), kReadChunk);
  // Quotes that pair up only field by field, and bytes already held, are read by one thread.
  if (plan.workers > 1 && !held && !walk) {
    return loadSegmented(grid, file, format, plan, detector.QuoteParity(), chunk, progress, budget);
  }
  try {
    const auto buffer = std::make_unique<char[]>(chunk + kScanPadding);
    std::uint64_t done = 0;
    std::size_t skip = format.Bom ? sizeof kBom : 0;
    // A pipe that keeps the read waiting still hears the user's Cancel.
    file.SetWaitHandler([&] { ReportProgress(progress, done, size); });
    for (bool first = true;; first = false) {
      ReportProgress(progress, done, size);
      std::size_t n = 0;
      if (held) {
        n = std::min(chunk, held->size() - done);
        std::memcpy(buffer.get(), held->data() + done, n);
      } else {
        n = file.Read(buffer.get(), chunk);
      }
      done += n;
      const char* from = buffer.get() + std::min(skip, n);
      skip -= std::min(skip, n);
      if (first && n > 0) {
        // The first chunk's lines tell roughly how many the whole file holds.
        const auto lines = static_cast<std::size_t>(std::count(
            buffer.get(), buffer.get() + n, format.Break == LineBreak::Lf ? '\n' : '\r'));
        grid.Store().reserveRows((lines + 1) * (size / n + 1));
      }
      if (n == 0) break;
      const char* end = buffer.get() + n;
      if (walk) {
        walker.Feed(from, end);
        utf8.Feed(from, end);
      } else {
        const char* stop = scanner.Feed(from, end);
        utf8.Feed(from, stop ? stop : end);
        if (stop) {
          const std::uint64_t at = done - n + static_cast<std::uint64_t>(stop - buffer.get());
          loadEnd.BytesAfterText = size - std::min<std::uint64_t>(size, at + 1);
          break;
        }
      }
      if (!budget.Allows(sink.MemoryUse() + (held ? held->capacity() : 0))) {
        throw ETooLittleMemory(kTooLargeMessage);
      }
    }
    const bool lineEnded = walk ? walker.Finish() : scanner.Finish();
    // The oldest format ends every line; the others keep what the file had.
    if (!format.Classic()) format.FinalLineEnd = lineEnded;
  } catch (...) {
    // The complete lines stay; what the rest took is given back.
    sink.Abandon();
    grid.Store().releaseSpareText();
    finish();
    try {
      throw;
    } catch (const std::bad_alloc&) {
      throw ETooLittleMemory(kTooLargeMessage);
    }
  }
  finish();
  return loadEnd;
}

void SaveGrid(TStringGrid& grid, const std::string& fileName, Progress* progress) {
  OutputFile file(fileName);
  FileWriter writer(file);
  WriteTable(grid, writer, progress);
  file.Commit();
}

void WriteTable(const TStringGrid& grid, ByteWriter& writer, Progress* progress) {
  OutBuffer out(writer, kWriteBuffer);
  const TableFormat& format = grid.Format();
  const CellStore& store = grid.Store();
  const TextPool& pool = store.pool();
  const int rows = grid.RowCount();
  const auto cols = static_cast<std::size_t>(grid.ColCount());
  const std::string_view lineEnd = format.LineEnd();
  const char separator = format.Separator;
  if (format.Bom) out.Append(reinterpret_cast<const char*>(kBom), sizeof kBom);
  constexpr std::size_t kCellsPerReport = 1 << 16;
  std::size_t cellsSinceReport = kCellsPerReport;
  for (int r = 0; r < rows; ++r) {
    if ((cellsSinceReport += cols) > kCellsPerReport) {
      ReportProgress(progress, static_cast<std::uint64_t>(r), static_cast<std::uint64_t>(rows));
      cellsSinceReport = 0;
    }
    const auto cells = store.row(r);
    const std::size_t stored = std::min(cells.size(), cols);
    // A row that was read with fewer fields keeps them; any other row is as wide as the
    // table.
    const std::size_t width = format.Ragged && stored > 0 ? stored : cols;
    for (std::size_t c = 0; c < width; ++c) {
      out.Reserve(1 + 10);  // A separator and one short text's stores.
      if (c != 0) *out.at++ = separator;
      if (c >= stored) continue;
      const TextHandle h = cells[c];
      if (TextPool::isInline(h)) {
        out.at += TextPool::copyInline(h, out.at);
      } else {
        TextRoom room;
        out.Append(pool.view(h, room));
      }
    }
    if (r + 1 < rows || format.FinalLineEnd) out.Append(lineEnd);
  }
  out.Flush();
}

void RotateGrid(TStringGrid& grid, Progress* progress) {
  const int cols = grid.ColCount();
  const int rows = grid.RowCount();
  // The mirror gives every new row a handle for each cell, short rows included: a ragged
  // or sparse table of a few kilobytes can become gigabytes. Asked before anything changes.
  const std::uint64_t cells = static_cast<std::uint64_t>(cols) * static_cast<std::uint64_t>(rows);
  MemoryBudget budget;
  if (!budget.Allows(grid.MemoryUse() + cells * sizeof(TextHandle) + cols * kRowCost)) {
    throw ETooLittleMemory(
        "The table is too large to rotate: the rotated table needs more memory than this "
        "computer has available.");
  }
  ReportProgress(progress, 0, static_cast<std::uint64_t>(cols) * static_cast<std::uint64_t>(rows));
  // Mirroring the cells in place gives what copying them out to a scratch table and
  // back would give, without holding the table twice.
  grid.Store().transposeTable(cols, rows);
  grid.SetRowCount(cols);
  grid.SetColCount(rows);
  // The new rows are made of columns: each is as wide as the table.
  TableFormat format = grid.Format();
  format.Ragged = false;
  grid.SetFormat(format);
  grid.TableMirrored();
  grid.Store().compactIfWasteful();
  grid.Invalidate();
}
