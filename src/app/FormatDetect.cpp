#include "app/FormatDetect.h"

#include <cstring>

namespace {

const char* find(const char* p, const char* end, char c) {
  return p < end ? static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)))
                 : nullptr;
}

}  // namespace

void FormatDetector::Walk::Feed(const char* p, const char* end) {
  while (p < end && !malformed) {
    if (inQuotes) {
      if (afterQuote) {
        afterQuote = false;
        if (*p == '"') {  // A doubled quote.
          ++p;
          continue;
        }
        inQuotes = false;
        closed = true;
        continue;
      }
      const char* q = find(p, end, '"');
      if (!q) return;  // prev only matters outside quotes.
      afterQuote = true;
      p = q + 1;
      continue;
    }
    if (closed) {
      closed = false;
      // In CR files a lone LF is text, so it cannot end a quoted field.
      const bool separator = *p == ',' || *p == '\r' || (lf && *p == '\n');
      if (!separator) {
        malformed = true;
        return;
      }
    }
    // Outside quotes: find the next quote; a CR before it is a CR outside quotes.
    const char* q = find(p, end, '"');
    const char* stop = q ? q : end;
    if (!crOutside && find(p, stop, '\r')) crOutside = true;
    if (!q) {
      prev2 = end - p >= 2 ? end[-2] : prev;
      prev = end[-1];
      return;
    }
    const char before = q > p ? q[-1] : prev;
    const char before2 = q - p >= 2 ? q[-2] : (q - p == 1 ? prev : prev2);
    // Only a quote that opens a field starts a quoted field; elsewhere it is text.
    const bool fieldStart = before == ',' || (lf ? before == '\n' : before == '\r') ||
                            (!lf && before == '\n' && before2 == '\r');
    if (fieldStart) {
      quoteStart = true;
      inQuotes = true;
    }
    prev2 = before;
    prev = '"';
    p = q + 1;
  }
}

void FormatDetector::Walk::Finish() {
  if (inQuotes && !afterQuote) malformed = true;  // A quoted field left open at the end.
}

FormatDetector::FormatDetector(const FormatChoice& choice) : choice_(choice) {
  // The LF reading decides the lines when they are not given (unless quoting is off),
  // and the quoting of given LF lines; the CR reading only the quoting of CR lines.
  const bool quotingOpen = !choice.quoted.has_value();
  walkLf_ =
      choice.lineBreak ? choice.lineBreak == LineBreak::Lf && quotingOpen : choice.quoted != false;
  walkCr_ = choice.lineBreak != LineBreak::Lf && quotingOpen;
}

void FormatDetector::Feed(const char* p, const char* end) {
  // The mark is looked for in the first three bytes, which may come in pieces.
  while (!started_ && p < end) {
    head_[headSize_++] = static_cast<unsigned char>(*p++);
    if (head_[headSize_ - 1] != kBom[headSize_ - 1]) {
      started_ = true;
      FeedBody(reinterpret_cast<const char*>(head_),
               reinterpret_cast<const char*>(head_) + headSize_);
    } else if (headSize_ == 3) {
      started_ = true;
      bom_ = true;
    }
  }
  FeedBody(p, end);
}

void FormatDetector::FeedBody(const char* p, const char* end) {
  if (p >= end) return;
  if (!lf_ && find(p, end, '\n')) lf_ = true;
  if (!cr_ && find(p, end, '\r')) cr_ = true;
  // A CR outside quotes read with LF lines rules LF lines out, unless they are forced.
  if (walkLf_ && (!lfWalk_.crOutside || choice_.lineBreak)) lfWalk_.Feed(p, end);
  if (walkCr_) crWalk_.Feed(p, end);
}

TableFormat FormatDetector::Finish() {
  const FormatChoice& choice = choice_;
  if (!started_ && headSize_ > 0) {
    started_ = true;
    FeedBody(reinterpret_cast<const char*>(head_),
             reinterpret_cast<const char*>(head_) + headSize_);
  }
  lfWalk_.Finish();
  crWalk_.Finish();
  TableFormat format;
  // Without well-formed quoting there are no quoted fields, so any CR counts.
  const bool lfQuoted = !lfWalk_.malformed;
  const bool lfLines = lf_ && (lfQuoted && choice.quoted != false ? !lfWalk_.crOutside : !cr_);
  format.Break = choice.lineBreak.value_or(lfLines ? LineBreak::Lf : LineBreak::CrLf);
  format.Quoted = choice.quoted.value_or(
      format.Break == LineBreak::Lf ? lfQuoted : crWalk_.quoteStart && !crWalk_.malformed);
  format.Bom = choice.bom.value_or(bom_);
  return format;
}
