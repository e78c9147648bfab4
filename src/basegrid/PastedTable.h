// Values brought in from another program, row by row, before they become fields.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct PastedTable {
  // Values in the table's encoding; rows may differ in length.
  std::vector<std::vector<std::string>> Rows;
  // Characters already left out on the way (ones the table's encoding cannot hold).
  std::size_t Dropped = 0;
};
