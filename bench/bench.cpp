// Benchmarks of the table code the window runs: load, save, rotate, fill and undo, paint.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/TableFiles.h"
#include "grid/UEditGrid.h"

namespace {

constexpr int kRows = 200'000;
constexpr int kCols = 20;

// The generated 200,000 x 20 table, written once per run into a temporary folder.
class Tables {
 public:
  Tables() {
    dir_ = std::filesystem::temp_directory_path() / ("csvrotate-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    table_ = (dir_ / "table.csv").string();
    const std::string gen = (std::filesystem::path(program_).parent_path() / "csvrotate-gen").string();
    const std::string cmd = gen + " table " + std::to_string(kRows) + " " + std::to_string(kCols) + " " + table_;
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot run %s\n", cmd.c_str());
    bytes_ = static_cast<std::int64_t>(std::filesystem::file_size(table_));
  }
  ~Tables() { std::filesystem::remove_all(dir_); }
  const std::string& table() const { return table_; }
  std::int64_t bytes() const { return bytes_; }
  std::string scratch() const { return (dir_ / "out.csv").string(); }
  static inline std::string program_;

 private:
  std::filesystem::path dir_;
  std::string table_;
  std::int64_t bytes_ = 0;
};

Tables& tables() {
  static Tables t;
  return t;
}

// Paints nowhere; only the model's own work is measured.
class NullCanvas final : public Canvas {
 public:
  void FillRect(const TRect&) override { ++calls; }
  void Line(int, int, int, int) override { ++calls; }
  void Rectangle(const TRect&) override { ++calls; }
  void TextRect(const TRect&, int, int, std::string_view bytes, TColor) override {
    calls += bytes.size();
  }
  std::size_t calls = 0;
};

void BM_LoadGrid(benchmark::State& state) {
  TStringGrid grid;
  for (auto _ : state) LoadGrid(grid, tables().table());
  state.SetBytesProcessed(state.iterations() * tables().bytes());
}
BENCHMARK(BM_LoadGrid)->Unit(benchmark::kMillisecond);

void BM_SaveGrid(benchmark::State& state) {
  TStringGrid grid;
  LoadGrid(grid, tables().table());
  for (auto _ : state) SaveGrid(grid, tables().scratch());
  state.SetBytesProcessed(state.iterations() * tables().bytes());
}
BENCHMARK(BM_SaveGrid)->Unit(benchmark::kMillisecond);

void BM_RotateGrid(benchmark::State& state) {
  TStringGrid grid;
  LoadGrid(grid, tables().table());
  for (auto _ : state) RotateGrid(grid);
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_RotateGrid)->Unit(benchmark::kMillisecond);

// Delete over the whole table, then its undo, as two measured halves of one loop.
void BM_FillSelectionEmpty(benchmark::State& state) {
  TEditStringGrid grid;
  LoadGrid(grid, tables().table());
  grid.SetOptions(grid.Options() | goEditing);
  for (auto _ : state) {
    grid.SetSelection({0, 0, kCols - 1, kRows - 1});
    grid.FillSelection("");
    state.PauseTiming();
    grid.Undo();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_FillSelectionEmpty)->Unit(benchmark::kMillisecond);

void BM_UndoOfFill(benchmark::State& state) {
  TEditStringGrid grid;
  LoadGrid(grid, tables().table());
  grid.SetOptions(grid.Options() | goEditing);
  for (auto _ : state) {
    state.PauseTiming();
    grid.SetSelection({0, 0, kCols - 1, kRows - 1});
    grid.FillSelection("");
    state.ResumeTiming();
    grid.Undo();
  }
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_UndoOfFill)->Unit(benchmark::kMillisecond);

void BM_PaintScreen(benchmark::State& state) {
  TStringGrid grid;
  const int rows = static_cast<int>(state.range(0));
  grid.SetColCount(kCols);
  grid.SetRowCount(rows);
  for (int r = 0; r < rows; r += std::max(rows / 1000, 1)) grid.SetCells(1, r, "cell text");
  for (int r = 0; r < std::min(rows, 40); ++r) {
    for (int c = 0; c < kCols; ++c) grid.SetCells(c, r, "cell text");
  }
  grid.SetClientSize(1280, 1000);
  grid.SetTopRow(rows / 2);
  NullCanvas canvas;
  for (auto _ : state) grid.Paint(canvas);
  benchmark::DoNotOptimize(canvas.calls);
}
BENCHMARK(BM_PaintScreen)->Arg(10)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  Tables::program_ = argv[0];
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
