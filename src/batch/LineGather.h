// Turning the lines of a band held in memory into rows: every line keeps a cursor on its
// next field, so the rows come straight from the bytes read, without a table.
#pragma once

#include <cstddef>
#include <string_view>

#include "batch/BandReader.h"

// Writes the columns of lines [first, first + lines) of the band as rows, each ended by
// rowEnd, one pass over the lines for each row.
void TransposeLines(const BandReader& band, std::size_t first, std::size_t lines,
                    const LineRules& rules, std::string_view rowEnd, OutBuffer& out);

// Writes all the band's columns as rows, each ended by rowEnd. A pass over the lines takes
// several neighbouring fields of each line: the first row of the group goes to out, the
// others to rows of at most `sideBytes` together, which follow it. A row that outgrows its
// room is finished by a pass of its own over the lines it did not reach.
void TransposeInGroups(const BandReader& band, const LineRules& rules, std::string_view rowEnd,
                       OutBuffer& out, std::size_t sideBytes);
