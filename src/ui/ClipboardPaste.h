// Reads what another program put on the system clipboard, for pasting into the table.
#pragma once

#include "basegrid/PastedTable.h"
#include "basegrid/TableFormat.h"

// False when the clipboard holds no text, or only this window's own block. Otherwise
// fills `table` with the values in `encoding`: text/csv read as Load reads a file when
// it is offered, else the plain text cut at tabs and line ends.
bool readOutsideClipboard(PastedTable& table, TextEncoding encoding);
