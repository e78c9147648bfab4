// Transposing and copying table files of any size in bounded memory: the batch tool's
// work. Tables that fit the budget are handled in memory; larger ones stream through
// temporary files.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "app/BatchIO.h"
#include "app/TableScanner.h"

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
};

// Writes the table of `in` with its rows turned into columns: the bytes that loading,
// rotating and saving give in the window, without its limits on lines and fields.
void TransposeTable(TableInput& in, ByteWriter& out, const BatchOptions& options);
// Writes the table of `in` as saving it after loading gives: every line as wide as the
// widest, each ended by the line end of `options`.
void CopyTable(TableInput& in, ByteWriter& out, const BatchOptions& options);
