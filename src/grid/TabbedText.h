// Text another program puts on the clipboard as a spreadsheet does, cut into cells.
#pragma once

#include <string_view>

#include "basegrid/PastedTable.h"

// Cuts text the way spreadsheets put it on the clipboard: a tab between cells, a line
// end (CR LF, LF or CR) between rows. A line end after the last row makes no empty row.
PastedTable SplitTabbedText(std::string_view text);
