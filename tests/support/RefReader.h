// A reference reader of table files, written plainly for the tests, one byte at a
// time: the format by its definition, then the fields read in it.
#pragma once

#include <string>
#include <vector>

#include "basegrid/TableFormat.h"

using Table = std::vector<std::vector<std::string>>;

struct RefParse {
  Table fields;  // Raw field bytes, line by line.
  bool malformed = false;
  bool quoteStart = false;
  bool crOutside = false;
  bool endedWithLineEnd = true;
};

RefParse refParse(const std::string& b, bool lf, bool quoting);

struct RefTable {
  TableFormat format;
  Table fields;
};

// The format by its plain definition, then the table read in it.
RefTable refRead(std::string b);

// The value of a raw field of a quoted table: without its enclosing quotes, "" as ".
std::string refValue(const std::string& field);
