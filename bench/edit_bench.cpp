// Editing a big table the way the window does (key and text-entry calls of the editable
// grid, every question answered Yes), each figure beside LoadGrid of the same table.
//   csvrotate-edit-bench [ROWS]            all figures (default 1,000,000 x 20)
//   csvrotate-edit-bench --once load|rotate FILE   one timed operation in a fresh process
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/FindValue.h"
#include "app/TableFiles.h"
#include "basegrid/TextCodec.h"
#include "grid/UEditGrid.h"

namespace {

constexpr int kCols = 20;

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

double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

void report(const char* what, double secs, double base) {
  std::printf("%-44s %9.1f ms  %6.2fx LoadGrid\n", what, secs * 1e3, secs / base);
}

// Times one operation in a process of its own, so the first run is really the first.
double inFreshProcess(const char* self, const char* op, const std::string& file) {
  const std::string out = file + "." + op + ".time";
  const std::string cmd = std::string(self) + " --once " + op + " " + file + " > " + out;
  if (std::system(cmd.c_str()) != 0) return -1;
  std::ifstream in(out);
  double first = 0;
  in >> first;
  std::filesystem::remove(out);
  return first;
}

int once(const std::string& op, const std::string& file) {
  TEditStringGrid grid;
  if (op == "load") {
    std::printf("%f\n", seconds([&] { LoadGrid(grid, file); }));
  } else {
    LoadGrid(grid, file);
    std::printf("%f\n", seconds([&] { RotateGrid(grid); }));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--once") return once(argv[2], argv[3]);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  const auto dir =
      std::filesystem::temp_directory_path() / ("csvrotate-edit-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "table.csv").string();
  const std::string gen = (std::filesystem::path(argv[0]).parent_path() / "csvrotate-gen").string();
  if (std::system((gen + " table " + std::to_string(rows) + " 20 " + file).c_str()) != 0) return 1;
  YesDialogs dialogs;
  InstallDialogs(&dialogs);

  TEditStringGrid grid;
  LoadGrid(grid, file);
  const double load = seconds([&] { LoadGrid(grid, file); });
  std::printf("%d x %d table, %.0f MB; LoadGrid %.1f ms\n", rows, kCols,
              static_cast<double>(std::filesystem::file_size(file)) / 1e6, load * 1e3);
  {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    report("encoding check of the whole file", seconds([&] { (void)IsValidUtf8(bytes); }), load);
  }
  // A one-letter text no cell holds: every cell is looked at, none is skipped for length.
  for (const bool matchCase : {true, false}) {
    const FindRequest request{"x", matchCase, false};
    report(matchCase ? "find a text no cell holds" : "the same, either case",
           seconds([&] { (void)FindValue(grid, request, {0, 0}); }), load);
  }
  grid.SetOptions(grid.Options() | goEditing);
  const TGridRect all{0, 0, kCols - 1, rows - 1};
  TKey key = 0;
  const auto press = [&](TKey k, TShiftState shift) {
    key = k;
    grid.KeyDown(key, shift);
  };

  grid.SetSelection(all);
  report("type one character into every cell", seconds([&] { grid.CharInput('x'); }), load);
  grid.HideEditor();
  report("undo it", seconds([&] { press(VK_Z, ssCtrl); }), load);
  report("redo it", seconds([&] { press(VK_Y, ssCtrl); }), load);
  press(VK_Z, ssCtrl);
  grid.SetSelection(all);
  report("clear every cell (Delete)", seconds([&] { press(VK_DELETE, 0); }), load);
  report("undo it", seconds([&] { press(VK_Z, ssCtrl); }), load);
  report("redo it", seconds([&] { press(VK_Y, ssCtrl); }), load);
  press(VK_Z, ssCtrl);
  // A block of half the rows copied onto the other half.
  grid.SetSelection({0, 0, kCols - 1, rows / 2 - 1});
  press(VK_C, ssCtrl);
  grid.SetSelection({0, rows / 2, kCols - 1, rows - 1});
  grid.FocusCell(kCols - 1, rows - 1, false);
  report("paste a block of half the cells", seconds([&] { press(VK_INSERT, ssShift); }), load);
  report("undo it", seconds([&] { press(VK_Z, ssCtrl); }), load);
  report("redo it", seconds([&] { press(VK_Y, ssCtrl); }), load);
  press(VK_Z, ssCtrl);
  press(VK_ESCAPE, 0);

  grid.FocusCell(0, 0, false);
  report("insert a line at the top", seconds([&] { press(VK_INSERT, ssShift); }), load);
  report("undo it", seconds([&] { press(VK_Z, ssCtrl); }), load);
  grid.FocusCell(0, 0, false);
  report("delete the top line", seconds([&] { press(VK_DELETE, ssCtrl); }), load);
  report("undo it", seconds([&] { press(VK_Z, ssCtrl); }), load);
  report("redo it", seconds([&] { press(VK_Y, ssCtrl); }), load);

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
    report("paste 100,000 lines from another program",
           seconds([&] { grid.PasteTable(SplitTabbedText(text)); }), load);
    report("undo it", seconds([&] { press(VK_Z, ssCtrl); }), load);
  }

  LoadGrid(grid, file);
  grid.SetOptions(grid.Options() | goEditing);
  const double loaded = residentMb();
  for (int i = 0; i < 100; ++i) {
    grid.FocusCell(0, 0, false);
    press(VK_DELETE, ssCtrl);
  }
  std::printf("%-44s %9.1f MB after the load, %.1f MB more\n",
              "memory after 100 top-line deletions", loaded, residentMb() - loaded);

  InstallDialogs(nullptr);
  for (const char* op : {"load", "rotate"}) {
    const double first = inFreshProcess(argv[0], op, file);
    const double again = std::string(op) == "load" ? seconds([&] { LoadGrid(grid, file); })
                                                   : seconds([&] { RotateGrid(grid); });
    std::printf("first %-6s in a fresh process %9.1f ms, repeated %.1f ms: %.2fx\n", op,
                first * 1e3, again * 1e3, first / again);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
