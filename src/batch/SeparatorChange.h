// Rewrites a table's bytes with another separator as they stream past: each field is
// read as its value and written quoted where the new separator needs it.
#pragma once

#include <cstddef>
#include <string>

#include "app/BatchIO.h"
#include "basegrid/TableFormat.h"

class SeparatorChange final : public ByteWriter {
 public:
  // Takes a table in `from` (its byte-order mark, if any, coming first) and hands `to` the
  // same table in the format that AsWritten() gives.
  SeparatorChange(ByteWriter& to, const TableFormat& from, char separator);

  // The format written: `from` with the new separator, quoted, so that a value holding
  // it keeps it.
  static TableFormat AsWritten(TableFormat from, char separator);

  void Write(const char* data, std::size_t size) override;
  // The table has ended: ends a last field that has no line end after it.
  void Finish();

 private:
  enum class State { Start, Bare, Quoted, QuoteSeen, SkipLf };

  void Step(char c);
  void EndField();
  void BareByte(char c);
  void PutQuoted(const char* p, std::size_t n);

  OutBuffer out_;
  char in_;
  char separator_;
  char lineEnd_;  // CR or LF: the byte that ends a line outside quotes.
  std::string rowEnd_;
  bool quotedIn_;
  std::size_t markLeft_;  // Bytes of the byte-order mark still to pass on.
  State state_ = State::Start;
  bool open_ = false;  // The field being read was opened with a quote in the output.
  std::string value_;  // A bare field's bytes, held until it shows whether it needs quotes.
};
