// Puts one table through every reader and compares each with the plain reference reader:
// the window's load, save and rotate, and the batch tool in memory and read again in
// passes. The fuzzer's bytes choose a random table's shape and size (up to megabytes), then
// sparse edits of its bytes, so that long tables with a fault here and there are reached.
#include <cstdlib>
#include <filesystem>
#include <random>

#include "FuzzFile.h"
#include "app/TableFiles.h"
#include "batch/BatchCommand.h"
#include "support/RandomTable.h"
#include "support/RefReader.h"

namespace {

class StringWriter final : public ByteWriter {
 public:
  void Write(const char* data, std::size_t size) override { bytes.append(data, size); }
  std::string bytes;
};

std::string readFile(const std::string& name) {
  std::string all;
  if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
    char buffer[65536];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) all.append(buffer, n);
    std::fclose(f);
  }
  return all;
}

void check(bool ok) {
  if (!ok) std::abort();
}

std::string tableOf(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return {};
  TableShape shape;
  const unsigned bits = data[0];
  shape.bom = bits & 1;
  shape.lineBreak = (bits & 6) == 0   ? LineBreak::CrLf
                    : (bits & 6) == 2 ? LineBreak::Cr
                                      : LineBreak::Lf;
  shape.quoting = (bits & 8) || shape.lineBreak == LineBreak::Cr;
  shape.finalLineEnd = bits & 16;
  shape.cp1252 = bits & 32;
  shape.ragged = bits & 64;
  shape.shortFields = bits & 128;
  shape.width = 1 + data[1] % 32;
  shape.quotedOneIn = 1 + data[1] / 32;
  static constexpr std::size_t kSizes[] = {256, 4096, 70000, 300000, std::size_t{1} << 20};
  const std::size_t bytes = kSizes[data[2] % 5];
  std::mt19937 rng(
      static_cast<std::uint32_t>(data[3] | data[4] << 8 | data[5] << 16 | data[6] << 24));
  std::string table = randomTable(rng, shape, bytes);
  // Each edit: three bytes of place, one of what goes there.
  static constexpr char kBytes[] = {'"', ',', '\r', '\n', '\x1a', 'x'};
  for (std::size_t at = 7; at + 4 <= size && !table.empty(); at += 4) {
    const std::size_t place = (data[at] | data[at + 1] << 8 | data[at + 2] << 16) % table.size();
    const std::uint8_t what = data[at + 3];
    table[place] = what < 192 ? kBytes[what % sizeof kBytes] : static_cast<char>(what);
  }
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = tableOf(data, size);
  FuzzFile input(".csv", reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const RefTable ref = refRead(bytes);
  TStringGrid grid;
  try {
    LoadGrid(grid, input.path());
  } catch (const ETableTooLarge&) {
    return 0;
  }
  check(grid.Format().Break == ref.format.Break && grid.Format().Quoted == ref.format.Quoted &&
        grid.Format().Bom == ref.format.Bom);
  Table fields;
  for (int r = 0; r < grid.RowCount(); ++r) {
    fields.emplace_back();
    for (int c = 0; c < grid.ColCount(); ++c) fields.back().push_back(grid.Cells(c, r));
  }
  check(fields == padded(ref.fields));
  StringWriter copied;
  WriteTable(grid, copied);
  RotateGrid(grid);
  StringWriter rotated;
  WriteTable(grid, rotated);
  if (!ref.fields.empty()) check(rotated.bytes == refTranspose(bytes));

  const std::string folder = std::filesystem::path(input.path()).parent_path().string();
  const std::string out = input.path() + ".out";
  for (const std::size_t memory : {std::size_t{1} << 30, std::size_t{64} << 10}) {
    BatchOptions options;
    options.spillFolder = folder;
    options.memory = memory;
    options.rereading = memory < bytes.size() ? Rereading::Always : Rereading::Auto;
    RunBatchCommand(BatchCommand::Transpose, input.path(), out, options, {});
    check(readFile(out) == rotated.bytes);
  }
  BatchOptions options;
  options.spillFolder = folder;
  RunBatchCommand(BatchCommand::Copy, input.path(), out, options, {});
  check(readFile(out) == copied.bytes);
  std::remove(out.c_str());
  return 0;
}
