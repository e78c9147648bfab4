// Reading and writing comma-separated table files, and transposing the table.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "basegrid/StringGrid.h"
#include "csv/FormatDetect.h"
#include "csv/ReadErrors.h"

class ByteWriter;
#include "platform/Progress.h"

// Each takes an optional Progress; when it asks to stop, the work ends with ECancelled.

// How far a load read: a Ctrl-Z ends the text of a file in the oldest format, and the
// bytes after it are not part of the table.
struct LoadEnd {
  std::uint64_t BytesAfterText = 0;
};

// Replaces the grid's whole content with the table read from fileName, in the format
// decided from its bytes, with the parts that `choice` gives forced. Progress counts
// bytes read; a cancel keeps the complete lines read so far, as a read failure does.
LoadEnd LoadGrid(TStringGrid& grid, const std::string& fileName, Progress* progress = nullptr,
                 const FormatChoice& choice = {});
// The format LoadGrid would read the regular file `file` (open at fileName) in; its
// encoding is not decided here.
class InputFile;
TableFormat DetectFileFormat(const InputFile& file, const std::string& fileName,
                             const FormatChoice& choice = {}, Progress* progress = nullptr);
// How LoadGrid cuts a file of this format into lines and fields (when its quotes pair up
// by counting).
struct ScanRules;
ScanRules ScanRulesFor(const TableFormat& format);
// Writes the grid's table to fileName, one line per row, CR LF after every row. Progress
// counts rows; a cancel leaves the file as it was.
void SaveGrid(TStringGrid& grid, const std::string& fileName, Progress* progress = nullptr);
// The grid's table in its format, as SaveGrid writes it.
void WriteTable(const TStringGrid& grid, ByteWriter& writer, Progress* progress = nullptr);
// Mirrors the table on its main diagonal: cell (c, r) moves to (r, c). Progress counts
// cells and is asked only before the table changes; once begun, the mirror runs to its end.
void RotateGrid(TStringGrid& grid, Progress* progress = nullptr);
