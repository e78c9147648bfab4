#include "app/TableFiles.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "app/BatchIO.h"
#include "app/TableScanner.h"
#include "basegrid/TextCodec.h"
#include "platform/FileIO.h"
#include "platform/MemoryBudget.h"

// The fuzz build reads a few bytes at a time, so that every case at a chunk boundary is met.
#ifndef CSVROTATE_READ_CHUNK
#define CSVROTATE_READ_CHUNK (std::size_t{1} << 20)
#endif

namespace {

constexpr std::size_t kReadChunk = CSVROTATE_READ_CHUNK;
constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;
// What one stored row costs besides its cells: its header, held twice while the list grows.
constexpr std::size_t kRowCost = 64;
constexpr const char* kTooLarge =
    "The file is too large to load: it needs more memory than this computer has available.";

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
  explicit GridSink(TStringGrid& grid) : grid_(grid), store_(grid.Store()) {}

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
      cells_.push_back(n <= TextPool::kInlineMax ? TextPool::makeInlinePadded(p, n)
                                                 : store_.addText({p, n}));
      return;
    }
    store_.piecesPool().appendPiece(p, n);
    cells_.push_back(store_.piecesPool().endPieces(*pieces_));
    pieces_.reset();
  }

  [[gnu::cold]] [[noreturn]] void TooLarge() {
    if (line_ >= kMaxGridIndex) {
      throw ETableTooLarge("The file has more lines than the grid can hold (" +
                           std::to_string(kMaxGridIndex) + "); only the first " +
                           std::to_string(kMaxGridIndex) + " were loaded");
    }
    if (pieces_) store_.piecesPool().abandonPieces(*pieces_);
    pieces_.reset();
    throw ETableTooLarge("Line " + std::to_string(line_ + 1) +
                         " has more fields than the grid can hold (" +
                         std::to_string(kMaxGridIndex) + " columns)");
  }

  void EndLine() {
    const std::size_t fields = cells_.size();
    while (!cells_.empty() && cells_.back() == TextPool::kEmpty) cells_.pop_back();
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
};

}  // namespace

void LoadGrid(TStringGrid& grid, const std::string& fileName, Progress* progress) {
  // Opened first: a name that cannot be read leaves the table the user had.
  InputFile file(fileName);
  grid.ClearAllCells();
  grid.SetColCount(0);
  grid.SetRowCount(0);
  grid.SetFormat({});
  grid.TableReplaced();
  MemoryBudget budget;
  // Long cells cannot hold more than the file does (plus a length word for each field
  // that runs across chunks); reserving that up front spares the pool its copies. The
  // reading stops at the budget, so input of unknown size gets room up to it (untouched
  // room costs no memory), and the pool is never copied on its way to the limit.
  const std::size_t most = budget.Limit() + kReadChunk + 2 * sizeof(std::uint64_t);
  const std::size_t known = file.Size() + sizeof(std::uint64_t) * (file.Size() / kReadChunk + 2);
  try {
    grid.Store().reserveText(file.Size() > 0 ? std::min(known, most) : most);
  } catch (const std::bad_alloc&) {
    // Too little address space for the room (a ulimit): the pool grows as it goes.
  }
  GridSink sink(grid);
  TableScanner<GridSink> reader(sink, LineEnds::Cr);
  Utf8Validator utf8;
  const auto finish = [&] {
    grid.SetRowCount(sink.LinesStored());
    grid.SetFormat({utf8.Valid() ? TextEncoding::Utf8 : TextEncoding::Cp1252});
    grid.Invalidate();
  };
  try {
    // A small file gets a small buffer: no point in touching a megabyte for a few lines.
    const std::size_t chunk = std::clamp<std::size_t>(
        file.Size() + 1, std::min<std::size_t>(4096, kReadChunk), kReadChunk);
    const auto buffer = std::make_unique<char[]>(chunk + kScanPadding);
    std::uint64_t done = 0;
    // A pipe that keeps the read waiting still hears the user's Cancel.
    file.SetWaitHandler([&] { ReportProgress(progress, done, file.Size()); });
    for (bool first = true;; first = false) {
      ReportProgress(progress, done, file.Size());
      const std::size_t n = file.Read(buffer.get(), chunk);
      done += n;
      if (first && n > 0) {
        // The first chunk's lines tell roughly how many the whole file holds.
        const auto lines =
            static_cast<std::size_t>(std::count(buffer.get(), buffer.get() + n, '\r'));
        grid.Store().reserveRows((lines + 1) * (file.Size() / n + 1));
      }
      if (n == 0) break;
      const char* stop = reader.Feed(buffer.get(), buffer.get() + n);
      utf8.Feed(buffer.get(), stop ? stop : buffer.get() + n);
      if (stop) break;
      if (!budget.Allows(sink.MemoryUse())) throw ETooLittleMemory(kTooLarge);
    }
    reader.Finish();
  } catch (...) {
    // The complete lines stay; what the rest took is given back.
    sink.Abandon();
    grid.Store().releaseSpareText();
    finish();
    try {
      throw;
    } catch (const std::bad_alloc&) {
      throw ETooLittleMemory(kTooLarge);
    }
  }
  finish();
}

void SaveGrid(TStringGrid& grid, const std::string& fileName, Progress* progress) {
  OutputFile file(fileName);
  FileWriter writer(file);
  OutBuffer out(writer, kWriteBuffer);
  const CellStore& store = grid.Store();
  const TextPool& pool = store.pool();
  const int rows = grid.RowCount();
  const auto cols = static_cast<std::size_t>(grid.ColCount());
  constexpr std::size_t kCellsPerReport = 1 << 16;
  std::size_t cellsSinceReport = kCellsPerReport;
  for (int r = 0; r < rows; ++r) {
    if ((cellsSinceReport += cols) > kCellsPerReport) {
      ReportProgress(progress, static_cast<std::uint64_t>(r), static_cast<std::uint64_t>(rows));
      cellsSinceReport = 0;
    }
    const auto cells = store.row(r);
    const std::size_t stored = std::min(cells.size(), cols);
    for (std::size_t c = 0; c < cols; ++c) {
      out.Reserve(1 + 8);  // A comma and one short text's store.
      if (c != 0) *out.at++ = ',';
      if (c >= stored) continue;
      const TextHandle h = cells[c];
      if (TextPool::isInline(h)) {
        out.at += TextPool::copyInline(h, out.at);
      } else {
        out.Append(pool.view(cells[c]));
      }
    }
    out.Append("\r\n");
  }
  out.Flush();
  file.Commit();
}

void RotateGrid(TStringGrid& grid, Progress* progress) {
  const int cols = grid.ColCount();
  const int rows = grid.RowCount();
  ReportProgress(progress, 0, static_cast<std::uint64_t>(cols) * static_cast<std::uint64_t>(rows));
  // Mirroring the cells in place gives what copying them out to a scratch table and
  // back would give, without holding the table twice.
  grid.Store().transposeTable(cols, rows);
  grid.SetRowCount(cols);
  grid.SetColCount(rows);
  grid.TableMirrored();
  grid.Store().compactIfWasteful();
  grid.Invalidate();
}
