/*
 * Helpers the grid tests share: ScriptedDialogs logs each box and beep in order and answers boxes
 * from a queue, RecordingCanvas filters its recorded calls by operation, and TempDir and
 * MemoryFile give real and in-memory files. GridProbe turns a cell into the pixel at its middle
 * for mouse presses, fillGrid and fillNamed set up grids whose cells tableOf and nameOf let tests
 * check, and GridInvariantsHold states the rules that the grid's selection, undo list and copy
 * mode must keep after any step.
 */
#include "support/TestSupport.h"

#include <cctype>

#include <algorithm>

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

// Every box is logged before it is answered; with no scripted answer left the test is marked
// failed but goes on with QuietAnswer for the box's buttons.
TModalResult ScriptedDialogs::ShowMessageBox(const DialogRequest& request) {
  events.push_back({false, 0, request});
  if (answers.empty()) {
    ADD_FAILURE() << "unexpected box: " << request.Text;
    return QuietAnswer(request.Buttons);
  }
  const TModalResult result = answers.front();
  answers.pop_front();
  return result;
}

// Beeps and boxes share one ordered event log, and each accessor filters it.
int ScriptedDialogs::beeps() const {
  int n = 0;
  for (const auto& e : events) n += e.beep ? 1 : 0;
  return n;
}

std::vector<DialogRequest> ScriptedDialogs::boxes() const {
  std::vector<DialogRequest> result;
  for (const auto& e : events) {
    if (!e.beep) result.push_back(e.box);
  }
  return result;
}

std::vector<RecordingCanvas::Call> RecordingCanvas::of(Op op) const {
  std::vector<Call> result;
  for (const auto& c : calls) {
    if (c.op == op) result.push_back(c);
  }
  return result;
}

TempDir::TempDir() {
  // mkdtemp replaces the Xs in the buffer itself, so `pattern` ends up naming the created
  // directory.
  std::string pattern = (std::filesystem::temp_directory_path() / "csvrotate-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner rights go back on the top directory first, so remove_all can delete what a test locked;
  // the error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  const std::string file = path(name);
  std::ofstream out(file, std::ios::binary);
  out << bytes;
  return file;
}

MemoryFile::MemoryFile() : fd_(memfd_create("csvrotate-test", MFD_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("memfd_create failed");
}

MemoryFile::~MemoryFile() {
  close(fd_);
}

// Truncating first makes each write replace the whole content; the returned /proc path opens this
// same memory file.
std::string MemoryFile::write(const std::string& bytes) const {
  if (ftruncate(fd_, 0) != 0 ||
      pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot write a file in memory");
  }
  return "/proc/self/fd/" + std::to_string(fd_);
}

std::string TempDir::read(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The column's x is taken in row 0 when there are fixed rows, else in the top visible row, so the
// row used is on screen.
int GridProbe::xOf(const TStringGrid& g, int col) {
  const TRect r = g.CellRect(col, g.FixedRows() > 0 ? 0 : g.TopRow());
  return (r.Left + r.Right) / 2;
}

int GridProbe::yOf(const TStringGrid& g, int row) {
  const TRect r = g.CellRect(g.FixedCols() > 0 ? 0 : g.LeftCol(), row);
  return (r.Top + r.Bottom) / 2;
}

void GridProbe::click(int col, int row, TShiftState shift) {
  MouseDown(TMouseButton::mbLeft, shift, xOf(*this, col), yOf(*this, row));
  MouseUp(TMouseButton::mbLeft, shift, xOf(*this, col), yOf(*this, row));
}

// One move between press and release, straight from `from` to `to`.
void GridProbe::drag(TGridCoord from, TGridCoord to) {
  MouseDown(TMouseButton::mbLeft, 0, xOf(*this, from.X), yOf(*this, from.Y));
  MouseMove(0, xOf(*this, to.X), yOf(*this, to.Y));
  MouseUp(TMouseButton::mbLeft, 0, xOf(*this, to.X), yOf(*this, to.Y));
}

void fillGrid(TStringGrid& grid, const std::vector<std::vector<std::string>>& rows, int fixedCols,
              int fixedRows) {
  // The column count is the longest row, at least one, and the row count at least one; cells past
  // a short row's end are not set.
  std::size_t cols = 1;
  for (const auto& row : rows) cols = std::max(cols, row.size());
  grid.SetColCount(static_cast<int>(cols));
  grid.SetRowCount(static_cast<int>(std::max<std::size_t>(rows.size(), 1)));
  grid.SetFixedCols(fixedCols);
  grid.SetFixedRows(fixedRows);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      grid.SetCells(static_cast<int>(c), static_cast<int>(r), rows[r][c]);
    }
  }
}

std::vector<std::vector<std::string>> tableOf(const TStringGrid& grid) {
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < grid.RowCount(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < grid.ColCount(); ++c) row.push_back(grid.Cells(c, r));
    rows.push_back(row);
  }
  return rows;
}

std::string CaseName(std::string_view words) {
  std::string name;
  bool upper = true;
  for (const char c : words) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

// Modifiers come first in the order Ctrl, Alt, Shift, e.g. Ctrl+Shift+Z gives Ctrl_Shift_Z; a key
// not named and not A..Z gives Key and its number.
std::string KeyName(TKey key, TShiftState shift) {
  std::string name;
  if (shift & ssCtrl) name += "Ctrl_";
  if (shift & ssAlt) name += "Alt_";
  if (shift & ssShift) name += "Shift_";
  switch (key) {
    case VK_BACK:
      return name + "Backspace";
    case VK_RETURN:
      return name + "Enter";
    case VK_ESCAPE:
      return name + "Escape";
    case VK_SHIFT:
      return name + "Shift";
    case VK_CONTROL:
      return name + "Ctrl";
    case VK_MENU:
      return name + "Alt";
    case VK_PRIOR:
      return name + "PageUp";
    case VK_NEXT:
      return name + "PageDown";
    case VK_END:
      return name + "End";
    case VK_HOME:
      return name + "Home";
    case VK_LEFT:
      return name + "Left";
    case VK_UP:
      return name + "Up";
    case VK_RIGHT:
      return name + "Right";
    case VK_DOWN:
      return name + "Down";
    case VK_INSERT:
      return name + "Insert";
    case VK_DELETE:
      return name + "Delete";
    default:
      break;
  }
  if (key >= 'A' && key <= 'Z') return name + static_cast<char>(key);
  return name + "Key" + std::to_string(key);
}

std::string nameOf(int col, int row) {
  // nameOf(2, 3) is C3.
  std::string name(1, static_cast<char>('A' + col));
  name.append(std::to_string(row));
  return name;
}

// Fixed cells are filled too, so headers hold names as well.
void fillNamed(TStringGrid& grid, int cols, int rows, int fixedCols, int fixedRows) {
  grid.SetColCount(cols);
  grid.SetRowCount(rows);
  grid.SetFixedCols(fixedCols);
  grid.SetFixedRows(fixedRows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) grid.SetCells(c, r, nameOf(c, r));
  }
}

::testing::AssertionResult GridInvariantsHold(const GridProbe& g, bool countsKept) {
  // All broken rules are gathered into one message instead of stopping at the first.
  std::ostringstream why;
  const TGridRect sel = g.Selection();
  if (sel.Left < 0 || sel.Top < 0 || sel.Right >= g.ColCount() || sel.Bottom >= g.RowCount()) {
    why << "selection " << sel << " outside " << g.ColCount() << "x" << g.RowCount() << "; ";
  }
  // At least one non-fixed column and row must remain.
  if (g.FixedCols() >= g.ColCount() || g.FixedRows() >= g.RowCount()) why << "fixed counts; ";
  // FUndoIndex runs from -1 to size minus two, so the top slot is never in use; with 4 slots the
  // index is -1..2, slots 0..index hold records and all above are empty.
  if (g.FUndoIndex < -1 || g.FUndoIndex >= static_cast<int>(g.FUndoList.size()) - 1) {
    why << "undo index " << g.FUndoIndex << " with " << g.FUndoList.size() << " slots; ";
  }
  for (int i = 0; i < static_cast<int>(g.FUndoList.size()); ++i) {
    const bool filled = !g.FUndoList[static_cast<std::size_t>(i)].empty();
    if (i <= g.FUndoIndex && !filled) why << "slot " << i << " empty; ";
    if (i > g.FUndoIndex && filled) why << "slot " << i << " above the newest holds records; ";
  }
  if (g.FInUndoBlock) why << "compound edit left open; ";
  if (g.FCopyMode && countsKept) {
    const TGridRect s = g.FSourceBlock;
    const TGridRect t = g.FTargetBlock;
    // A target clamped by the mouse to every non-fixed column or row may differ in size from its
    // source; e.g. with 6 columns and 1 fixed, Right - Left of 4 counts as clamped.
    const bool mouseClamped = t.Right - t.Left == g.ColCount() - g.FixedCols() - 1 ||
                              t.Bottom - t.Top == g.RowCount() - g.FixedRows() - 1;
    if ((s.Right - s.Left != t.Right - t.Left || s.Bottom - s.Top != t.Bottom - t.Top) &&
        !mouseClamped) {
      why << "source " << s << " and target " << t << " differ in size; ";
    }
  }
  if (why.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why.str();
}

std::ostream& operator<<(std::ostream& os, const TGridRect& r) {
  return os << "{" << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom << "}";
}

std::ostream& operator<<(std::ostream& os, const TGridCoord& c) {
  return os << "(" << c.X << "," << c.Y << ")";
}

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // Sorted so that a comparison does not depend on the directory's order.
  std::sort(names.begin(), names.end());
  return names;
}

struct stat nodeOf(const std::string& path) {
  // lstat reports the link itself, not its target; on failure the zeroed struct is returned.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}
