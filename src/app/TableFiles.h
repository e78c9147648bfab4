// Reading and writing comma-separated table files, and transposing the table.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/StringGrid.h"

// A file whose table the grid cannot hold; the rows read before the limit stay loaded.
class ETableTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Replaces the grid's whole content with the table read from fileName.
void LoadGrid(TStringGrid& grid, const std::string& fileName);
// Writes the grid's table to fileName, one line per row, CR LF after every row.
void SaveGrid(TStringGrid& grid, const std::string& fileName);
// Mirrors the table on its main diagonal: cell (c, r) moves to (r, c).
void RotateGrid(TStringGrid& grid);
