// Comma-separated text another program offers for pasting, read as Load reads a file.
#pragma once

#include <string_view>

#include "basegrid/PastedTable.h"
#include "basegrid/TableFormat.h"

// The bytes' format is decided as a file's would be (byte-order mark, line ends,
// quoting, encoding); the values come out in `encoding`, with what it cannot hold left
// out and counted.
PastedTable ReadPastedCsv(std::string_view bytes, TextEncoding encoding);
