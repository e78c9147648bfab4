// Transposing and copying table files of any size in bounded memory: the batch tool's
// work. Tables that fit the budget are handled in memory; larger ones stream through
// temporary files.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "app/BatchIO.h"
#include "batch/LineRules.h"
#include "csv/TableScanner.h"

class MappedInput;

// Whether a named file is read where the system keeps it, and when too big for memory
// read again in passes instead of streaming through temporary files; Never reads it once,
// front to back, as a file that is being written in place must be. Auto decides by the
// memory and the passes it would take.
enum class Rereading { Auto, Never, Always };

struct BatchOptions {
  LineEnds lineEnds = LineEnds::Cr;  // Read and written.
  // What the big buffers may take together.
  std::size_t memory = std::size_t{1} << 30;
  std::string spillFolder = "/tmp";
  Rereading rereading = Rereading::Auto;
  // Runs after each pass over a file read again; tests change the file there.
  std::function<void()> afterPass;
  // The table's own format as the window reads it, instead of the oldest one: Ctrl-Z is
  // text, an LF line keeps a CR before its LF, and with `quoted` a field that starts with
  // a quote runs to its closing quote. Transposing only.
  bool ownFormat = false;
  bool quoted = false;
  std::size_t skip = 0;  // Bytes before the first line: a byte-order mark.
  bool loneCr = false;   // CR lines are written with a lone CR, as they were read.
  char separator = ',';  // Read and written.
  // The separator of the output when it is to differ from the table's: RunBatchCommand
  // writes such a table as its values, quoted where they need it. 0: the table's own.
  char outputSeparator = 0;
};

// The bytes that end each written line.
std::string_view RowEndOf(const BatchOptions& options);

LineRules RulesOf(const BatchOptions& options);
// Makes the bytes past the end of a mapped file stop a scan of a field or line: `stop`,
// with the tail of PutTail() for a table in its own format.
void StopAt(MappedInput& in, char stop, const LineRules& rules);

// Writes the table of `in` with its rows turned into columns: the bytes that loading,
// rotating and saving give in the window, without its limits on lines and fields (but
// for a byte-order mark and a missing last line end, which the caller writes and drops).
// Throws ETextHoldsCtrlZ, having written nothing, for a table in its own format that
// holds a Ctrl-Z and must go through temporary files.
void TransposeTable(TableInput& in, ByteWriter& out, const BatchOptions& options);
// Writes the table of `in` as saving it after loading gives: every line as wide as the
// widest, each ended by the line end of `options`.
void CopyTable(TableInput& in, ByteWriter& out, const BatchOptions& options);
