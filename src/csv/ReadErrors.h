// The errors the reading engine raises: a table bigger than the grid or the memory, and a
// file that cannot be read as it was opened.
#pragma once

#include <stdexcept>
#include <string>

// A file whose table the grid cannot hold; the rows read before the limit stay loaded.
class ETableTooLarge : public std::runtime_error {
 public:
  // What ran out: the memory, or the grid's lines or fields (Line is then the line).
  enum class Limit { Memory, Lines, Fields };
  explicit ETableTooLarge(const std::string& message, Limit limit = Limit::Memory, int line = 0)
      : std::runtime_error(message), Reached(limit), Line(line) {}
  Limit Reached;
  int Line;
};

// The table being read would take more memory than the machine has to spare.
class ETooLittleMemory : public ETableTooLarge {
 public:
  using ETableTooLarge::ETableTooLarge;
};

// A file error with the file and what was being done with it: "cannot read 'in.csv':
// File not found". Message is the error text alone, as the window shows it.
class EBatchFileError : public std::runtime_error {
 public:
  EBatchFileError(const std::string& what, const std::string& message)
      : std::runtime_error(what + ": " + message), Message(message) {}
  std::string Message;
};

// The errors of a table the grid cannot hold, as any loader reports them.
ETableTooLarge LineLimitError();
ETableTooLarge FieldLimitError(int line);  // Line counts from 1.
extern const char* const kTooLargeMessage;
