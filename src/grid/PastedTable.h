// Values brought in from another program, row by row, before they become fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct PastedTable {
  // Values in the table's encoding; rows may differ in length.
  std::vector<std::vector<std::string>> Rows;
  // Characters already left out on the way (ones the table's encoding cannot hold).
  std::size_t Dropped = 0;
};

// Cuts text the way spreadsheets put it on the clipboard: a tab between cells, a line
// end (CR LF, LF or CR) between rows. A line end after the last row makes no empty row.
PastedTable SplitTabbedText(std::string_view text);
