// Editing a big table the way the window does (key and text-entry calls of the editable
// grid, every question answered Yes), each figure the median of five runs beside the
// median LoadGrid of the same table, timed in turns with it in one process. The first
// time in a process is measured apart, in five fresh processes.
//   csvrotate-edit-bench [ROWS]        all figures (default 1,000,000 x 20, and 4,500 x 4,500)
//   csvrotate-edit-bench --first TABLE SQUARE  one run of every step (a fresh process)
//   csvrotate-edit-bench --load FILE [RUNS]    LoadGrid of FILE alone: each run and the median
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/FindValue.h"
#include "app/TableFiles.h"
#include "basegrid/TextCodec.h"
#include "grid/TabbedText.h"
#include "grid/UEditGrid.h"

namespace {

constexpr int kCols = 20;
constexpr int kSquare = 4500;
constexpr int kRuns = 5;

class YesDialogs final : public DialogService {
 public:
  TModalResult ShowMessageBox(const DialogRequest& request) override {
    return request.Buttons == TMsgDlgButtons::mbOK ? mrOk : mrYes;
  }
  void Beep(unsigned) override {}
};

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// Times of each named step, in the order the steps first ran.
class Figures {
 public:
  void add(const std::string& name, double secs) {
    auto [it, fresh] = times_.try_emplace(name);
    if (fresh) order_.push_back(name);
    it->second.push_back(secs);
  }
  double median(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0 : ::median(it->second);
  }
  const std::vector<std::string>& order() const { return order_; }

 private:
  std::map<std::string, std::vector<double>> times_;
  std::vector<std::string> order_;
};

// What painting hands a screen: the figures are the grid's own work, not the drawing's.
class NullCanvas final : public Canvas {
 public:
  void FillRect(const TRect&) override {}
  void Line(int, int, int, int) override {}
  void Rectangle(const TRect&) override {}
  void TextRect(const TRect&, int, int, std::string_view bytes, TColor) override {
    shown += bytes.size();
  }
  std::size_t shown = 0;
};

// Six pixels a character, counted the way a font would walk the text.
class WalkingMeasure final : public TextMeasure {
 public:
  int TextWidth(std::string_view bytes, TextEncoding, bool) const override {
    int width = 0;
    for (const char c : bytes) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 6 : 0;
    return width;
  }
};

using Record = std::function<void(const char*, const std::function<void()>&)>;

// Every step once on a freshly loaded table of `rows` x kCols, ending as loaded.
void editSteps(TEditStringGrid& grid, int rows, const Record& time) {
  grid.SetOptions(grid.Options() | goEditing);
  const TGridRect all{0, 0, kCols - 1, rows - 1};
  TKey key = 0;
  const auto press = [&](TKey k, TShiftState shift) {
    key = k;
    grid.KeyDown(key, shift);
  };
  const auto undo = [&] { press(VK_Z, ssCtrl); };
  const auto redo = [&] { press(VK_Y, ssCtrl); };

  // A one-letter text no cell holds: every cell is looked at, none is skipped for length.
  for (const bool matchCase : {true, false}) {
    const FindRequest request{"x", matchCase, false};
    time(matchCase ? "find a text no cell holds" : "the same, either case", [&] {
      (void)FindValue(grid, request, {0, 0});
    });
  }
  grid.SetSelection(all);
  time("type one character into every cell", [&] { grid.CharInput('x'); });
  grid.HideEditor();
  time("undo it (typing)", undo);
  time("redo it (typing)", redo);
  undo();
  grid.SetSelection(all);
  time("clear every cell (Delete)", [&] { press(VK_DELETE, 0); });
  time("undo it (clearing)", undo);
  time("redo it (clearing)", redo);
  undo();
  // A block of half the rows copied onto the other half.
  grid.SetSelection({0, 0, kCols - 1, rows / 2 - 1});
  press(VK_C, ssCtrl);
  grid.SetSelection({0, rows / 2, kCols - 1, rows - 1});
  grid.FocusCell(kCols - 1, rows - 1, false);
  time("paste a block of half the cells", [&] { press(VK_INSERT, ssShift); });
  time("undo it (pasting)", undo);
  time("redo it (pasting)", redo);
  undo();
  press(VK_ESCAPE, 0);

  grid.FocusCell(0, 0, false);
  time("insert a line at the top", [&] { press(VK_INSERT, ssShift); });
  time("undo it (inserting)", undo);
  grid.FocusCell(0, 0, false);
  time("delete the top line", [&] { press(VK_DELETE, ssCtrl); });
  time("undo it (deleting)", undo);
  time("redo it (deleting)", redo);
  undo();

  {
    // What a spreadsheet puts on the clipboard for 100,000 of its lines.
    std::string text;
    for (int r = 0; r < 100'000; ++r) {
      for (int c = 0; c < kCols; ++c) {
        if (c != 0) text += '\t';
        text += std::to_string(r * kCols + c);
      }
      text += '\n';
    }
    grid.FocusCell(0, 0, false);
    time("paste 100,000 lines from another program",
         [&] { grid.PasteTable(SplitTabbedText(text)); });
    time("undo it (outside paste)", undo);
  }

  time("rotate (tall to wide)", [&] { RotateGrid(grid); });
  time("rotate back (wide to tall)", [&] { RotateGrid(grid); });

  {
    // The window fits the columns after every load and rotation, from a sample of rows.
    WalkingMeasure measure;
    grid.SetTextMeasure(&measure);
    time("fit the columns to their text", [&] { grid.FitColumnsToText(); });
    grid.SetTextMeasure(nullptr);
    NullCanvas canvas;
    grid.SetTopRow(rows / 2);
    time("paint one screen", [&] { grid.Paint(canvas); });
    const std::string kept = grid.Cells(1, rows / 2);
    grid.SetCells(1, rows / 2, std::string(100'000'000, 'w'));
    time("paint one screen with a 100 MB cell", [&] { grid.Paint(canvas); });
    grid.SetCells(1, rows / 2, kept);
    grid.SetTopRow(0);
  }
}

void squareSteps(TEditStringGrid& grid, const Record& time) {
  time("rotate the square table", [&] { RotateGrid(grid); });
}

// One run of every step, in a process of its own, as "seconds name" lines.
int firstRun(const std::string& file, const std::string& square) {
  YesDialogs dialogs;
  InstallDialogs(&dialogs);
  const Record print = [](const char* name, const std::function<void()>& work) {
    std::printf("%f %s\n", seconds(work), name);
  };
  TEditStringGrid grid;
  print("LoadGrid", [&] { LoadGrid(grid, file); });
  editSteps(grid, grid.RowCount(), print);
  TEditStringGrid squareGrid;
  print("LoadGrid (square)", [&] { LoadGrid(squareGrid, square); });
  squareSteps(squareGrid, print);
  InstallDialogs(nullptr);
  return 0;
}

// Runs --first in a fresh process and adds what it printed.
bool addFirstRun(const char* self, const std::string& file, const std::string& square,
                 Figures& first) {
  const std::string out = file + ".first";
  const std::string cmd = std::string(self) + " --first " + file + " " + square + " > " + out;
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream in(out);
  double secs = 0;
  for (std::string line; in >> secs && std::getline(in >> std::ws, line);) first.add(line, secs);
  std::filesystem::remove(out);
  return true;
}

void generate(const std::string& self, int rows, int cols, const std::string& file) {
  const std::string gen = (std::filesystem::path(self).parent_path() / "csvrotate-gen").string();
  const std::string cmd =
      gen + " table " + std::to_string(rows) + " " + std::to_string(cols) + " " + file;
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "cannot run %s\n", cmd.c_str());
    std::exit(1);
  }
}

// The steps of one table (those whose names mention `table`, or the others), each
// beside the median LoadGrid `load` of the same table.
void print(const Figures& later, const Figures& first, const std::string& load,
           const std::string& table, bool mentioned) {
  const double base = later.median(load);
  for (const std::string& name : later.order()) {
    if (name.starts_with("LoadGrid")) continue;
    if ((name.find(table) != std::string::npos) != mentioned) continue;
    const double again = later.median(name);
    const double once = first.median(name);
    std::printf("%-36s %8.1f ms %5.2fx   first %8.1f ms %5.2fx\n", name.c_str(), again * 1e3,
                again / base, once * 1e3, once / base);
  }
}

// LoadGrid of one file, timed `runs` times in one process after a first load.
int loadRuns(const std::string& file, int runs) {
  TStringGrid grid;
  LoadGrid(grid, file);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    times.push_back(seconds([&] { LoadGrid(grid, file); }));
    std::printf("%.1f ", times.back() * 1e3);
  }
  std::printf("ms; LoadGrid median %.1f ms, load average %.2f\n", median(times) * 1e3,
              loadAverage());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--first") return firstRun(argv[2], argv[3]);
  if (argc >= 3 && std::string(argv[1]) == "--load") {
    return loadRuns(argv[2], argc > 3 ? std::atoi(argv[3]) : kRuns);
  }
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  const auto dir =
      std::filesystem::temp_directory_path() / ("csvrotate-edit-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "table.csv").string();
  const std::string square = (dir / "square.csv").string();
  generate(argv[0], rows, kCols, file);
  generate(argv[0], kSquare, kSquare, square);
  std::printf("load average %.2f at the start\n", loadAverage());

  Figures first;
  for (int i = 0; i < kRuns; ++i) {
    if (!addFirstRun(argv[0], file, square, first)) return 1;
  }

  YesDialogs dialogs;
  InstallDialogs(&dialogs);
  Figures later;
  const Record add = [&](const char* name, const std::function<void()>& work) {
    later.add(name, seconds(work));
  };
  TEditStringGrid grid;
  LoadGrid(grid, file);
  for (int i = 0; i < kRuns; ++i) {
    add("LoadGrid", [&] { LoadGrid(grid, file); });
    editSteps(grid, rows, add);
  }
  {
    TEditStringGrid squareGrid;
    LoadGrid(squareGrid, square);
    for (int i = 0; i < kRuns; ++i) {
      add("LoadGrid (square)", [&] { LoadGrid(squareGrid, square); });
      squareSteps(squareGrid, add);
    }
  }

  std::printf("medians of %d runs; ratios to the median LoadGrid of the same table\n", kRuns);
  std::printf("%d x %d table, %.0f MB: LoadGrid %.1f ms, first in a process %.1f ms\n", rows, kCols,
              static_cast<double>(std::filesystem::file_size(file)) / 1e6,
              later.median("LoadGrid") * 1e3, first.median("LoadGrid") * 1e3);
  {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<double> check;
    for (int i = 0; i < kRuns; ++i) check.push_back(seconds([&] { (void)IsValidUtf8(bytes); }));
    std::printf("%-36s %8.1f ms %5.2fx\n", "encoding check of the whole file", median(check) * 1e3,
                median(check) / later.median("LoadGrid"));
  }
  print(later, first, "LoadGrid", "square", false);
  std::printf("%d x %d table, %.0f MB: LoadGrid %.1f ms, first in a process %.1f ms\n", kSquare,
              kSquare, static_cast<double>(std::filesystem::file_size(square)) / 1e6,
              later.median("LoadGrid (square)") * 1e3, first.median("LoadGrid (square)") * 1e3);
  print(later, first, "LoadGrid (square)", "square", true);

  LoadGrid(grid, file);
  grid.SetOptions(grid.Options() | goEditing);
  const double loaded = residentMb();
  TKey key = 0;
  for (int i = 0; i < 100; ++i) {
    grid.FocusCell(0, 0, false);
    key = VK_DELETE;
    grid.KeyDown(key, ssCtrl);
  }
  std::printf("%-36s %8.1f MB after the load, %.1f MB more\n", "memory, 100 top-line deletions",
              loaded, residentMb() - loaded);
  std::printf("load average %.2f at the end\n", loadAverage());
  InstallDialogs(nullptr);
  std::filesystem::remove_all(dir);
  return 0;
}
