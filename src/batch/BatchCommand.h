// The batch tool's commands: the table's format is decided as the window decides it,
// and the table goes through the streaming engine when that gives the window's bytes,
// else through the window's own load, rotate and save.
#pragma once

#include <cstdint>
#include <string>

#include "batch/StreamTranspose.h"
#include "csv/FormatDetect.h"

enum class BatchCommand { Transpose, Copy };

// In the oldest format a Ctrl-Z byte ends the text: what a run left out of IN.
struct TextLeftOut {
  std::uint64_t ctrlZ = 0;   // Where the Ctrl-Z is.
  std::uint64_t unread = 0;  // Bytes after it; none for an end-of-file mark.
};

// Reads inName ("-": standard input) in the format decided from its bytes, with the
// parts `choice` gives forced (line ends and no quoting forced mean commas unless a
// separator is given too), and writes the result to outName ("-": standard output) in
// that format, or with options.outputSeparator. options.lineEnds is not used: the format decides it. Tells of bytes left
// out after a Ctrl-Z where the format was decided from all of IN.
TextLeftOut RunBatchCommand(BatchCommand command, const std::string& inName,
                            const std::string& outName, BatchOptions options,
                            const FormatChoice& choice);
