// Benchmarks of the table code the window runs: load, save, rotate, fill and undo, paint.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/TableFiles.h"
#include "batch/StreamTranspose.h"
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
    generate(kRows, kCols, table_);
    bytes_ = static_cast<std::int64_t>(std::filesystem::file_size(table_));
  }
  ~Tables() { std::filesystem::remove_all(dir_); }
  const std::string& table() const { return table_; }
  // A generated table of another shape, made on first use.
  const std::string& table(int rows, int cols) {
    std::string& path = shapes_[{rows, cols}];
    if (path.empty()) {
      path =
          (dir_ / ("table-" + std::to_string(rows) + "x" + std::to_string(cols) + ".csv")).string();
      generate(rows, cols, path);
    }
    return path;
  }
  std::int64_t bytes() const { return bytes_; }
  std::string scratch() const { return (dir_ / "out.csv").string(); }
  static inline std::string program_;

 private:
  static void generate(int rows, int cols, const std::string& path) {
    const std::string gen =
        (std::filesystem::path(program_).parent_path() / "csvrotate-gen").string();
    const std::string cmd =
        gen + " table " + std::to_string(rows) + " " + std::to_string(cols) + " " + path;
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot run %s\n", cmd.c_str());
  }

  std::map<std::pair<int, int>, std::string> shapes_;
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
BENCHMARK(BM_LoadGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 200,000 x 20 table in the formats other programs write: 0 CR LF (the classic
// format), 1 LF lines, 2 LF lines with every field quoted, 3 CR LF with every field quoted;
// each with separator 0 comma, 1 semicolon, 2 tab or 3 pipe. Compare each with format 0:
// reading quotes should cost little more than not; and each separator with the comma.
constexpr char kSeparators[] = {',', ';', '\t', '|'};

const std::string& formatted(int kind, int separator) {
  static std::map<std::pair<int, int>, std::string> paths;
  std::string& path = paths[{kind, separator}];
  if (!path.empty()) return path;
  std::ifstream in(tables().table(), std::ios::binary);
  const std::string classic((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out;
  out.reserve(classic.size() * 2);
  const bool quoted = kind >= 2;
  const std::string_view end = kind == 3 ? "\r\n" : "\n";
  bool fieldStart = true;
  for (std::size_t i = 0; i < classic.size(); ++i) {
    const char c = classic[i];
    if (c == '\r') continue;
    if (c == ',' || c == '\n') {
      if (quoted) out += '"';
      if (c == ',') {
        out += kSeparators[separator];
      } else {
        out += end;
      }
      fieldStart = true;
      continue;
    }
    if (fieldStart && quoted) out += '"';
    fieldStart = false;
    out += c;
  }
  path = tables().scratch() + ".format" + std::to_string(kind) + "-" + std::to_string(separator);
  std::ofstream(path, std::ios::binary) << out;
  return path;
}

void BM_LoadGridFormat(benchmark::State& state) {
  const std::string& file =
      formatted(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  TStringGrid grid;
  for (auto _ : state) LoadGrid(grid, file);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(file)));
}
BENCHMARK(BM_LoadGridFormat)
    ->ArgNames({"format", "sep"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Load, rotate and write out: the whole transpose as the window does it.
void BM_TransposeFormat(benchmark::State& state) {
  const std::string& file =
      formatted(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  struct Null final : ByteWriter {
    void Write(const char*, std::size_t size) override { bytes += size; }
    std::size_t bytes = 0;
  } out;
  for (auto _ : state) {
    TStringGrid grid;
    LoadGrid(grid, file);
    RotateGrid(grid);
    WriteTable(grid, out);
  }
  benchmark::DoNotOptimize(out.bytes);
}
BENCHMARK(BM_TransposeFormat)
    ->ArgNames({"format", "sep"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The rotation alone of the table read with each separator.
void BM_RotateGridFormat(benchmark::State& state) {
  TStringGrid grid;
  LoadGrid(grid, formatted(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
  for (auto _ : state) RotateGrid(grid);
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_RotateGridFormat)
    ->ArgNames({"format", "sep"})
    ->ArgsProduct({{1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The batch transpose of each format and separator, read from the page cache.
void BM_TransposeTableFormat(benchmark::State& state) {
  const std::string& file =
      formatted(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  struct Null final : ByteWriter {
    void Write(const char*, std::size_t size) override { bytes += size; }
    std::size_t bytes = 0;
  } out;
  BatchOptions options;
  options.lineEnds = state.range(0) == 1 || state.range(0) == 2 ? LineEnds::Lf : LineEnds::Cr;
  options.ownFormat = state.range(0) != 0 || state.range(1) != 0;
  options.quoted = options.ownFormat;
  options.separator = kSeparators[state.range(1)];
  for (auto _ : state) {
    TableInput in(file);
    TransposeTable(in, out, options);
  }
  benchmark::DoNotOptimize(out.bytes);
}
BENCHMARK(BM_TransposeTableFormat)
    ->ArgNames({"format", "sep"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SaveGrid(benchmark::State& state) {
  TStringGrid grid;
  LoadGrid(grid, tables().table());
  for (auto _ : state) SaveGrid(grid, tables().scratch());
  state.SetBytesProcessed(state.iterations() * tables().bytes());
}
BENCHMARK(BM_SaveGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RotateGrid(benchmark::State& state) {
  TStringGrid grid;
  LoadGrid(grid, tables().table());
  for (auto _ : state) RotateGrid(grid);
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_RotateGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

// Memory of a process, in KiB, from /proc/self/status: "VmRSS:" now, "VmHWM:" the peak.
long statusKib(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::stol(line.substr(std::strlen(key)));
  }
  return 0;
}

// Peak memory during Rotate against the table's own memory (what loading it added).
void BM_RotateGridPeakMemory(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const long before = statusKib("VmRSS:");
    auto grid = std::make_unique<TStringGrid>();
    LoadGrid(*grid,
             tables().table(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    const long loaded = statusKib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // Restarts the peak from here.
    state.ResumeTiming();
    RotateGrid(*grid);
    state.PauseTiming();
    state.counters["table_MiB"] = static_cast<double>(loaded - before) / 1024;
    state.counters["peak_per_table"] =
        static_cast<double>(statusKib("VmHWM:") - before) / static_cast<double>(loaded - before);
    grid.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RotateGridPeakMemory)
    ->ArgNames({"rows", "cols"})
    ->Args({kRows, kCols})
    ->Args({kCols, kRows})
    ->Args({2000, 2000})
    ->Args({2500, 2000})
    ->Args({2000, 2500})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

class NullWriter final : public ByteWriter {
 public:
  void Write(const char*, std::size_t size) override { bytes += size; }
  std::size_t bytes = 0;
};

// The batch transpose without the disk: read from the page cache, written nowhere.
void BM_TransposeTableInMemory(benchmark::State& state) {
  for (auto _ : state) {
    TableInput in(tables().table());
    NullWriter out;
    TransposeTable(in, out, BatchOptions{});
  }
  state.SetBytesProcessed(state.iterations() * tables().bytes());
}
BENCHMARK(BM_TransposeTableInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// Delete over the whole table and its undo, each measured on its own. A fill of the
// rectangle the journal saw last saves no step, so each round first saves and undoes a
// one-cell step elsewhere.
void fillAll(TEditStringGrid& grid) {
  grid.SaveUndo({0, 0, 0, 0});
  grid.Undo();
  grid.SetSelection({0, 0, kCols - 1, kRows - 1});
  grid.FillSelection("");
}

void BM_FillSelectionEmpty(benchmark::State& state) {
  TEditStringGrid grid;
  LoadGrid(grid, tables().table());
  grid.SetOptions(grid.Options() | goEditing);
  for (auto _ : state) {
    fillAll(grid);
    state.PauseTiming();
    grid.Undo();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_FillSelectionEmpty)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_UndoOfFill(benchmark::State& state) {
  TEditStringGrid grid;
  LoadGrid(grid, tables().table());
  grid.SetOptions(grid.Options() | goEditing);
  for (auto _ : state) {
    state.PauseTiming();
    fillAll(grid);
    state.ResumeTiming();
    grid.Undo();
  }
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_UndoOfFill)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_PaintScreen(benchmark::State& state) {
  TStringGrid grid;
  const int rows = static_cast<int>(state.range(0));
  grid.SetColCount(kCols);
  grid.SetRowCount(rows);
  for (int r = 0; r < rows; r += std::max(rows / 1000, 1)) grid.SetCells(1, r, "cell text");
  for (int r = 0; r < std::min(rows, 40); ++r) {
    for (int c = 0; c < kCols; ++c) grid.SetCells(c, r, "cell text");
  }
  // A screen of nine rows, so both tables fill it and paint the same cells.
  grid.SetClientSize(1280, 9 * 25);
  grid.SetTopRow(rows / 2);
  NullCanvas canvas;
  for (auto _ : state) grid.Paint(canvas);
  benchmark::DoNotOptimize(canvas.calls);
}
BENCHMARK(BM_PaintScreen)->Arg(10)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// Prints the median of the repetitions only, each beside the median LoadGrid of the
// same table (x_LoadGrid): the 200,000 x 20 table, or the same format of it; and a run of
// a separator other than the comma beside the same run with commas (x_comma).
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    std::vector<Run> shown;
    for (const Run& run : reports) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
      shown.push_back(run);
      Run& out = shown.back();
      const double secs =
          out.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(out.time_unit);
      const std::string& name = out.run_name.function_name;
      if (name == "BM_LoadGrid" || name == "BM_LoadGridFormat") loads_[table(out)] = secs;
      const auto base = loads_.find(table(out));
      if (base != loads_.end() && ratioed(name)) out.counters["x_LoadGrid"] = secs / base->second;
      // Arguments "format:F/sep:S": the comma's run has the same F and S = 0.
      const std::string& args = out.run_name.args;
      if (const auto at = args.find("/sep:"); at != std::string::npos) {
        const std::string comma = name + args.substr(0, at);
        if (args.substr(at) == "/sep:0") {
          commas_[comma] = secs;
        } else if (commas_.count(comma)) {
          out.counters["x_comma"] = secs / commas_[comma];
        }
      }
    }
    if (!shown.empty()) benchmark::ConsoleReporter::ReportRuns(shown);
  }

 private:
  static std::string table(const Run& run) {
    const std::string& name = run.run_name.function_name;
    return name.ends_with("Format") ? run.run_name.args : "";
  }
  static bool ratioed(const std::string& name) {
    return name != "BM_PaintScreen" && name != "BM_RotateGridPeakMemory";
  }
  std::map<std::string, double> loads_;
  std::map<std::string, double> commas_;
};

}  // namespace

int main(int argc, char** argv) {
  Tables::program_ = argv[0];
  tables();  // Written before any timing starts.
  // Five repetitions unless the command line says otherwise; their median is shown.
  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=5";
  if (std::none_of(args.begin(), args.end(), [](const char* a) {
        return std::string_view(a).starts_with("--benchmark_repetitions");
      })) {
    args.insert(args.begin() + 1, repetitions);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
