// Transposing a table file that can be read again: one pass finds its lines and how wide
// each column is, then each further pass writes a band of output rows straight from the
// file, so nothing but the result is ever written.
#pragma once

#include <cstddef>

#include "app/BatchIO.h"
#include "batch/StreamTranspose.h"

class MappedInput;

// Writes the transposed table of `in` to `out` and returns true. Returns false, having
// written nothing, when reading again would not pay (unless options.rereading is
// Always): its index would not fit `memory`, or it would take too many passes. Throws
// EBatchFileError when the file changes while it is being read.
bool TransposeByRereading(MappedInput& in, OutBuffer& out, const BatchOptions& options,
                          std::size_t memory);
