// Puts a taken block on the system clipboard, so that it pastes into other programs.
#pragma once

#include <cstdint>

#include "basegrid/StringGrid.h"

// Larger blocks stay in the grid's own copy mode only.
inline constexpr std::int64_t kMaxClipboardCells = 1'000'000;

// Offers the block as plain text, the cells' values decoded in the table's encoding (tabs
// between cells, LF between rows), and as text/csv in the table file's own bytes (fields
// as saved, commas, the table's line end after every row). A block of more than kMaxClipboardCells
// cells leaves the clipboard as it was.
void exportBlockToClipboard(const TStringGrid& grid, const TGridRect& block);

class QMimeData;
// Whether this window put the data on the clipboard: pasting it back is the grid's own
// copy and move, not a paste from another program.
bool isOwnExport(const QMimeData& data);
