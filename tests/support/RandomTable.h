// Random tables in the formats other programs write, for putting the same table through
// every reader.
#pragma once

#include <cstddef>
#include <random>
#include <string>

#include "basegrid/TableFormat.h"

struct TableShape {
  bool bom = false;
  LineBreak lineBreak = LineBreak::Lf;  // Cr only with quoting.
  bool quoting = true;                  // Some fields are quoted (the first one always).
  bool finalLineEnd = true;
  bool cp1252 = false;  // Letters beyond ASCII in Windows-1252 instead of UTF-8.
  bool ragged = false;  // Lines have from one field to the table's width.
  int width = 6;
  // How many times longer the last column's fields run, so that its transposed row fills
  // first.
  std::size_t lastScale = 4;
  bool shortFields = false;  // No field runs past a few bytes (times the scale).
  unsigned quotedOneIn = 3;  // With quoting, one field in this many is quoted.
};

// About `bytes` bytes of whole lines in `shape`. Quoted fields hold commas, doubled
// quotes, CRs and LFs (at least one of them: that is why they are quoted); fields are mostly short,
// now and then long enough to cross many 64-byte blocks and read buffers, so that every kind of
// byte falls at every offset.
std::string randomTable(std::mt19937& rng, const TableShape& shape, std::size_t bytes);
