// Shared test helpers: scripted dialogs, a recording canvas, temporary folders, grid probes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "grid/UEditGrid.h"
#include "platform/Canvas.h"
#include "platform/Dialogs.h"
#include "platform/Progress.h"

// Answers message boxes from a queue and records every box and beep, in order.
class ScriptedDialogs final : public DialogService {
 public:
  struct Event {
    bool beep = false;
    unsigned beepType = 0;
    DialogRequest box;
  };

  ScriptedDialogs() { InstallDialogs(this); }
  ~ScriptedDialogs() override { InstallDialogs(nullptr); }

  TModalResult ShowMessageBox(const DialogRequest& request) override;
  void Beep(unsigned type) override { events.push_back({true, type, {}}); }

  void answer(TModalResult result) { answers.push_back(result); }
  int beeps() const;
  std::vector<DialogRequest> boxes() const;

  std::deque<TModalResult> answers;
  std::vector<Event> events;
};

// Records what the grid paints, with the pen and brush of each call.
class RecordingCanvas final : public Canvas {
 public:
  enum class Op { Fill, Line, Rectangle, Text };
  struct Call {
    Op op;
    TRect rect;
    TPen pen;
    TBrush brush;
    std::string text;
  };

  void FillRect(const TRect& r) override { calls.push_back({Op::Fill, r, Pen, Brush, {}}); }
  void Line(int x1, int y1, int x2, int y2) override {
    calls.push_back({Op::Line, {x1, y1, x2, y2}, Pen, Brush, {}});
  }
  void Rectangle(const TRect& r) override { calls.push_back({Op::Rectangle, r, Pen, Brush, {}}); }
  void TextRect(const TRect& clip, int, int, std::string_view bytes, TColor) override {
    calls.push_back({Op::Text, clip, Pen, Brush, std::string(bytes)});
  }
  std::vector<Call> of(Op op) const;

  std::vector<Call> calls;
};

// The names in a folder, sorted.
std::vector<std::string> listing(const std::string& dir);
// What lstat says of path (all zero when it cannot).
struct stat nodeOf(const std::string& path);

// Stops the work at the given report.
class StopAt final : public Progress {
 public:
  explicit StopAt(int report) : report_(report) {}
  bool report(std::uint64_t, std::uint64_t) override { return ++reports_ < report_; }

 private:
  int report_;
  int reports_ = 0;
};

// A folder removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string write(const std::string& name, const std::string& bytes) const;
  static std::string read(const std::string& file);

 private:
  std::filesystem::path dir_;
};

// A regular file that lives in memory only, under a name that opens it: for tests that
// load thousands of small files, where a disk busy with other work makes every rewrite
// of a file on it cost milliseconds.
class MemoryFile {
 public:
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  // Makes the file hold `bytes` and gives its name.
  std::string write(const std::string& bytes) const;

 private:
  int fd_;
};

// Exposes the editable grid's fields to the tests.
class GridProbe : public TEditStringGrid {
 public:
  using TEditStringGrid::FByMouse;
  using TEditStringGrid::FCopyMode;
  using TEditStringGrid::FEditing;
  using TEditStringGrid::FInUndoBlock;
  using TEditStringGrid::FMouseDown;
  using TEditStringGrid::FMouseDownCell;
  using TEditStringGrid::FMoveBlock;
  using TEditStringGrid::FSourceBlock;
  using TEditStringGrid::FTargetBlock;
  using TEditStringGrid::FUndoIndex;
  using TEditStringGrid::FUndoList;
  using TEditStringGrid::FUndoRect;
  using TEditStringGrid::PasteBlockAs;

  void key(TKey key, TShiftState shift = 0) { KeyDown(key, shift); }
  void type(const std::string& text) {
    for (char c : text) CharInput(static_cast<unsigned char>(c));
  }
  // Pixel centre of a cell on screen.
  static int xOf(const TStringGrid& g, int col);
  static int yOf(const TStringGrid& g, int row);
  void click(int col, int row, TShiftState shift = 0);
  void drag(TGridCoord from, TGridCoord to);
};

// Writes rows of cells (row-major) and sets the counts to fit, no fixed rows or columns
// unless given.
void fillGrid(TStringGrid& grid, const std::vector<std::vector<std::string>>& rows,
              int fixedCols = 0, int fixedRows = 0);
// Cell texts of the table, row by row.
std::vector<std::vector<std::string>> tableOf(const TStringGrid& grid);
// A grid of cols x rows whose cells read "c,r" style names "A1", "B1", ... for checks.
void fillNamed(TStringGrid& grid, int cols, int rows, int fixedCols = 0, int fixedRows = 0);
std::string nameOf(int col, int row);

// The model's invariants; tests check them after every step of a scenario. Copy-mode
// blocks keep equal sizes only while the counts stay as they were when the block was taken.
::testing::AssertionResult GridInvariantsHold(const GridProbe& grid, bool countsKept = true);

// Names for tables of cases, as test names take them (letters, digits, underscores):
// "hard link" becomes "HardLink"; a key with its shift state "Ctrl_Delete".
std::string CaseName(std::string_view words);
std::string KeyName(TKey key, TShiftState shift);

std::ostream& operator<<(std::ostream& os, const TGridRect& r);
std::ostream& operator<<(std::ostream& os, const TGridCoord& c);
