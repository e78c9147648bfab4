// Loads arbitrary bytes as a table and saves it: an LF or quoted table comes back byte for
// byte (a CR one when its lines all end in CR LF), what was saved comes back from another
// load and save, and reads as the same table unless classic cells now read as quoted
// fields; rotating twice gives the table back.
#include <cstdlib>

#include "FuzzFile.h"
#include "app/BatchIO.h"
#include "app/TableFiles.h"

namespace {

struct StringWriter final : ByteWriter {
  void Write(const char* data, std::size_t size) override { bytes.append(data, size); }
  std::string bytes;
};

std::string written(const TStringGrid& grid) {
  StringWriter out;
  WriteTable(grid, out);
  return out.bytes;
}

bool sameCells(const TStringGrid& a, const TStringGrid& b) {
  if (a.ColCount() != b.ColCount() || a.RowCount() != b.RowCount()) return false;
  TextRoom roomA;
  TextRoom roomB;
  for (int r = 0; r < a.RowCount(); ++r) {
    for (int c = 0; c < a.ColCount(); ++c) {
      if (a.CellView(c, r, roomA) != b.CellView(c, r, roomB)) return false;
    }
  }
  return true;
}

bool linesEndInCrLf(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) return false;
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzFile input(".csv", data, size);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TStringGrid first;
  try {
    LoadGrid(first, input.path());
  } catch (const ETableTooLarge&) {
    return 0;
  }
  const std::string saved = written(first);
  const TableFormat& format = first.Format();
  if (!format.Classic() && (format.Break == LineBreak::Lf || linesEndInCrLf(bytes)) &&
      saved != bytes) {
    std::abort();
  }
  FuzzFile again(".again.csv", reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size());
  TStringGrid second;
  LoadGrid(second, again.path());
  if (written(second) != saved) std::abort();
  if (second.Format().Quoted == format.Quoted && !sameCells(first, second)) std::abort();
  RotateGrid(second);
  RotateGrid(second);
  if (second.Format().Quoted == format.Quoted && !sameCells(first, second)) std::abort();
  return 0;
}
