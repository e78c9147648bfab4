// Loads arbitrary bytes as a table, saves it and loads the result again: the second load
// must give the same counts and cells.
#include <cstdlib>

#include "FuzzFile.h"
#include "app/TableFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzFile input(".csv", data, size);
  TStringGrid first;
  try {
    LoadGrid(first, input.path());
  } catch (const ETableTooLarge&) {
    return 0;
  }
  const std::string saved = input.path() + ".saved";
  SaveGrid(first, saved);
  TStringGrid second;
  LoadGrid(second, saved);
  std::remove(saved.c_str());
  if (first.ColCount() != second.ColCount() || first.RowCount() != second.RowCount()) std::abort();
  for (int r = 0; r < first.RowCount(); ++r) {
    for (int c = 0; c < first.ColCount(); ++c) {
      if (first.CellView(c, r) != second.CellView(c, r)) std::abort();
    }
  }
  RotateGrid(second);
  RotateGrid(second);
  for (int r = 0; r < first.RowCount(); ++r) {
    for (int c = 0; c < first.ColCount(); ++c) {
      if (first.CellView(c, r) != second.CellView(c, r)) std::abort();
    }
  }
  return 0;
}
