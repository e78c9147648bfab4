/*
 * Builds the errors for a table too big for the grid or for memory, with messages naming the
 * grid's limit kMaxGridIndex.
 */
#include "csv/ReadErrors.h"

#include "basegrid/GridTypes.h"

const char* const kTooLargeMessage =
    "The file is too large to load: it needs more memory than this computer has available.";

ETableTooLarge LineLimitError() {
  return ETableTooLarge("The file has more lines than the grid can hold (" +
                            std::to_string(kMaxGridIndex) + "); only the first " +
                            std::to_string(kMaxGridIndex) + " were loaded",
                        ETableTooLarge::Limit::Lines);
}

// `line` is put in both the message and Line as given, so a count within a segment must be rebased
// first.
ETableTooLarge FieldLimitError(int line) {
  return ETableTooLarge("Line " + std::to_string(line) +
                            " has more fields than the grid can hold (" +
                            std::to_string(kMaxGridIndex) + " columns)",
                        ETableTooLarge::Limit::Fields, line);
}
