/*
 * Rewrites a table byte by byte with a small state machine: Step() reads each byte as the start of
 * a field, bare text, quoted text or the byte after a quote, and EndField() writes the field once
 * its end is seen. A bare field is held in value_ until its end shows whether it needs quotes. A
 * quoted field, or a bare one grown past kHeldField, is written as it comes with open_ set.
 * Finish() must follow the last Write() to end a last field and flush.
 */
#include "batch/SeparatorChange.h"

#include "csv/ByteScan.h"
#include "csv/FormatDetect.h"

namespace {

constexpr std::size_t kOutBuffer = std::size_t{64} << 10;
// A bare field longer than this is quoted without looking at the rest of it: any field
// may be quoted, and the memory stays bounded.
constexpr std::size_t kHeldField = std::size_t{64} << 10;

}  // namespace

SeparatorChange::SeparatorChange(ByteWriter& to, const TableFormat& from, char separator)
    : out_(to, kOutBuffer),
      in_(from.Separator),
      separator_(separator),
      lineEnd_(from.Break == LineBreak::Lf ? '\n' : '\r'),
      rowEnd_(from.LineEnd()),
      quotedIn_(from.Quoted),
      markLeft_(from.Bom ? sizeof kBom : 0) {}

TableFormat SeparatorChange::AsWritten(TableFormat from, char separator) {
  from.Separator = separator;
  from.Quoted = true;
  return from;
}

void SeparatorChange::Write(const char* data, std::size_t size) {
  // The byte-order mark passes through untouched before any byte is read as a field, even when it
  // is split over several calls.
  for (; markLeft_ > 0 && size > 0; --markLeft_, --size) out_.Put(*data++);
  for (std::size_t i = 0; i < size; ++i) Step(data[i]);
}

void SeparatorChange::Step(char c) {
  switch (state_) {
    // After a CR line end, an LF right after it is part of that end and is dropped, since rowEnd_
    // already wrote the whole end.
    case State::SkipLf:
      state_ = State::Start;
      if (c == '\n') return;
      [[fallthrough]];
    case State::Start:
      if (quotedIn_ && c == '"') {
        out_.Put('"');
        open_ = true;
        state_ = State::Quoted;
        return;
      }
      state_ = State::Bare;
      [[fallthrough]];
    case State::Bare:
      if (c == in_) {
        EndField();
        out_.Put(separator_);
        state_ = State::Start;
      } else if (c == lineEnd_) {
        EndField();
        out_.Append(rowEnd_);
        state_ = lineEnd_ == '\r' ? State::SkipLf : State::Start;
      } else {
        BareByte(c);
      }
      return;
    case State::Quoted:
      if (c == '"') {
        state_ = State::QuoteSeen;
      } else {
        out_.Put(c);
      }
      return;
    case State::QuoteSeen:
      if (c == '"') {  // A doubled quote.
        PutQuoted(&c, 1);
        state_ = State::Quoted;
        return;
      }
      // The closing quote: whatever follows it up to the separator is text of the same
      // value, and stays inside the quotes already written.
      state_ = State::Bare;
      // Still with open_ set, so the text after the closing quote goes through BareByte into the
      // open quotes, and the next separator or line end closes them.
      Step(c);
      return;
  }
}

void SeparatorChange::BareByte(char c) {
  if (open_) {
    PutQuoted(&c, 1);
    return;
  }
  value_ += c;
  // Past kHeldField bytes the field is quoted from then on, even if it holds no special byte.
  if (value_.size() > kHeldField) {
    out_.Put('"');
    open_ = true;
    PutQuoted(value_.data(), value_.size());
    value_.clear();
  }
}

void SeparatorChange::EndField() {
  if (open_) {
    out_.Put('"');
    open_ = false;
    return;
  }
  // For example, with ';' as the new separator, a bare field a;b from a comma table is written as
  // "a;b".
  const char special[] = {separator_, '"', '\r', '\n', kCtrlZ};
  if (value_.find_first_of(std::string_view(special, sizeof special)) == std::string::npos) {
    out_.Append(value_);
  } else {
    out_.Put('"');
    PutQuoted(value_.data(), value_.size());
    out_.Put('"');
  }
  value_.clear();
}

void SeparatorChange::PutQuoted(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '"') out_.Put('"');
    out_.Put(p[i]);
  }
}

void SeparatorChange::Finish() {
  // In Start or SkipLf no field has begun, so nothing is ended; otherwise even a quoted field left
  // open is closed.
  if (state_ != State::Start && state_ != State::SkipLf) EndField();
  state_ = State::Start;
  out_.Flush();
}
