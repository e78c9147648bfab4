// The batch tool's commands: the table's format is decided as the window decides it,
// and the table goes through the streaming engine when that gives the window's bytes,
// else through the window's own load, rotate and save.
#pragma once

#include <string>

#include "app/FormatDetect.h"
#include "batch/StreamTranspose.h"

enum class BatchCommand { Transpose, Copy };

// Reads inName ("-": standard input) in the format decided from its bytes, with the
// parts `choice` gives forced, and writes the result to outName ("-": standard output)
// in that format. options.lineEnds is not used: the format decides it.
void RunBatchCommand(BatchCommand command, const std::string& inName, const std::string& outName,
                     BatchOptions options, const FormatChoice& choice);
