#include "csv/FormatDetect.h"

#include "csv/ByteScan.h"
#include "csv/SeparatorRule.h"
#include "csv/TableScanner.h"

#include <algorithm>
#include <cstring>

namespace {

// The first c in [p, end). Quotes in a quoted file are a few bytes apart, where a
// library call costs more than the bytes it looks at.
const char* find(const char* p, const char* end, char c) {
  for (const char* near = std::min(end, p + 32); p < near; ++p) {
    if (*p == c) return p;
  }
  return p < end ? static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)))
                 : nullptr;
}

// Whether a CR LF pair ends in [p, end), `before` being the byte before p.
bool holdsCrLf(const char* p, const char* end, char before) {
  if (p < end && before == '\r' && *p == '\n') return true;
  for (const char* cr = p; (cr = find(cr, end, '\r')) && cr + 1 < end; ++cr) {
    if (cr[1] == '\n') return true;
  }
  return false;
}

}  // namespace

void FormatDetector::Walk::Feed(const char* p, const char* end) {
  // A CR outside quotes rules out LF lines, whatever else this reading finds.
  while (p < end && !Done()) {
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
      const bool ends = *p == separator || *p == '\r' || (lf && *p == '\n');
      if (!ends) {
        malformed = true;
        return;
      }
    }
    // Outside quotes: find the next quote; a CR before it is a CR outside quotes.
    const char* q = find(p, end, '"');
    const char* stop = q ? q : end;
    if (!crOutside && find(p, stop, '\r')) crOutside = true;
    if (!crLfOutside) crLfOutside = holdsCrLf(p, stop, prev);
    if (!q) {
      prev2 = end - p >= 2 ? end[-2] : prev;
      prev = end[-1];
      return;
    }
    const char before = q > p ? q[-1] : prev;
    const char before2 = q - p >= 2 ? q[-2] : (q - p == 1 ? prev : prev2);
    // Only a quote that opens a field starts a quoted field; elsewhere it is text.
    const bool fieldStart = before == separator || (lf ? before == '\n' : before == '\r') ||
                            (!lf && before == '\n' && before2 == '\r');
    if (fieldStart) {
      quoteStart = true;
      inQuotes = true;
    } else {
      stray = true;
    }
    prev2 = before;
    prev = '"';
    p = q + 1;
  }
}

void FormatDetector::Walk::Block(const char* b, int n, const Masks& m, char before, char before2) {
  if (!walked || Done()) return;
  if (bytewise) {
    Feed(b, b + n);
    return;
  }
  const std::uint64_t inside = PrefixXor(m.quotes) ^ carry;
  const std::uint64_t open = m.quotes & inside;
  const std::uint64_t close = m.quotes & ~inside;
  // Where a field may start: after a separator or a line end.
  const std::uint64_t starts =
      lf ? (m.commas | m.lf) : (m.commas | m.cr | (m.lf & ((m.cr << 1) | lastCr)));
  const std::uint64_t afterStart = (starts << 1) | lastStart;
  const std::uint64_t afterClose = (close << 1) | lastClose;
  if (open & ~(afterStart | afterClose)) {
    // A quote that opens nothing: from here on quotes cannot be paired by counting.
    inQuotes = carry != 0 || lastClose;
    afterQuote = lastClose;
    closed = false;
    prev = before;
    prev2 = before2;
    bytewise = true;
    Feed(b, b + n);
    return;
  }
  if (open & afterStart) quoteStart = true;
  // A closing quote is followed by a separator, a doubled quote or the end.
  const std::uint64_t follow = m.commas | m.cr | m.quotes | (lf ? m.lf : 0);
  if (pendingClose && n > 0 && !(follow & 1)) malformed = true;
  const std::uint64_t checked =
      n == 64 ? ~std::uint64_t{0} >> 1 : ((std::uint64_t{1} << n) - 1) >> 1;
  if (close & checked & ~(follow >> 1)) malformed = true;
  if (m.cr & ~inside) crOutside = true;
  if (m.lf & ((m.cr << 1) | std::uint64_t{lastCr}) & ~inside) crLfOutside = true;
  pendingClose = n == 64 && (close >> 63) != 0;
  carry = std::uint64_t{0} - (inside >> 63);
  lastStart = (starts >> 63) != 0;
  lastClose = (close >> 63) != 0;
  lastCr = (m.cr >> 63) != 0;
}

void FormatDetector::Walk::Finish() {
  // A quoted field left open at the end.
  if (bytewise ? inQuotes && !afterQuote : carry != 0) malformed = true;
}

FormatDetector::FormatDetector(const FormatChoice& choice) : choice_(choice) {
  // The LF reading decides the lines when they are not given (unless quoting is off),
  // and the quoting of given LF lines; the CR reading only the quoting of CR lines.
  const bool quotingOpen = !choice.quoted.has_value();
  lfWalk_.walked =
      choice.lineBreak ? choice.lineBreak == LineBreak::Lf && quotingOpen : choice.quoted != false;
  lfWalk_.stopAtCr = !choice.lineBreak;
  crWalk_.walked = choice.lineBreak != LineBreak::Lf && quotingOpen;
  if (choice.separator) {
    separator_ = *choice.separator;
    separatorKnown_ = true;
    for (Walk* walk : {&lfWalk_, &crWalk_}) walk->separator = walk->prev = separator_;
    tail_[0] = separator_;
  }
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
  // The first bytes wait until they tell the separator that the masks look for.
  if (!separatorKnown_) {
    const auto n =
        std::min<std::size_t>(kSeparatorSample - sample_.size(), static_cast<std::size_t>(end - p));
    sample_.append(p, n);
    p += n;
    if (sample_.size() < kSeparatorSample) return;
    DecideSeparatorNow(false);
  }
  FeedBlocks(p, end);
}

void FormatDetector::DecideSeparatorNow(bool whole) {
  separator_ = DecideSeparator(sample_, whole);
  separatorKnown_ = true;
  for (Walk* walk : {&lfWalk_, &crWalk_}) walk->separator = walk->prev = separator_;
  tail_[0] = separator_;
  const std::string sample = std::move(sample_);
  sample_.clear();
  sample_.shrink_to_fit();
  FeedBlocks(sample.data(), sample.data() + sample.size());
}

void FormatDetector::FeedBlocks(const char* p, const char* end) {
  // Whole blocks straight from the data; the rest waits for more.
  if (stagedSize_ > 0) {
    const auto n = std::min<std::ptrdiff_t>(64 - stagedSize_, end - p);
    std::memcpy(staged_ + stagedSize_, p, static_cast<std::size_t>(n));
    stagedSize_ += static_cast<int>(n);
    p += n;
    if (stagedSize_ < 64) return;
    Block(reinterpret_cast<const char*>(staged_), 64);
    stagedSize_ = 0;
  }
  for (; end - p >= 64; p += 64) Block(p, 64);
  std::memcpy(staged_, p, static_cast<std::size_t>(end - p));
  stagedSize_ = static_cast<int>(end - p);
}

void FormatDetector::Block(const char* b, int n) {
  const std::uint64_t valid = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  const FormatBlockMasks f = ClassifyFormatBlock(b, separator_);
  const Masks m{f.quotes & valid, f.commas & valid, f.lf & valid, f.cr & valid};
  if (m.lf) lf_ = true;
  if (m.cr) cr_ = true;
  if (nextMark_ < marks_.size() && markAt_ < bodyDone_ + static_cast<std::uint64_t>(n)) {
    MarkBlock(n, m.quotes);
  }
  bodyDone_ += static_cast<std::uint64_t>(n);
  lfWalk_.Block(b, n, m, tail_[0], tail_[1]);
  crWalk_.Block(b, n, m, tail_[0], tail_[1]);
  if (n >= 2) {
    tail_[0] = b[n - 1];
    tail_[1] = b[n - 2];
  } else if (n == 1) {
    tail_[1] = tail_[0];
    tail_[0] = b[0];
  }
}

void FormatDetector::MarkQuoteParity(std::vector<std::uint64_t> offsets) {
  marks_ = std::move(offsets);
  nextMark_ = 0;
  markAt_ = 0;
}

void FormatDetector::MarkBlock(int n, std::uint64_t quotes) {
  // Before the walks take this block in: their carry is the parity before it.
  const std::uint64_t mark = bom_ ? sizeof kBom : 0;
  const std::uint64_t parity = PrefixXor(quotes);
  for (; nextMark_ < marks_.size(); ++nextMark_) {
    const std::uint64_t at = marks_[nextMark_] - std::min(marks_[nextMark_], mark);
    markAt_ = at;
    if (at >= bodyDone_ + static_cast<std::uint64_t>(n)) break;
    const std::uint64_t i = at - std::min(at, bodyDone_);
    const bool before = i > 0 && ((parity >> (i - 1)) & 1) != 0;
    lfParity_.push_back(((lfWalk_.carry & 1) != 0) != before);
    crParity_.push_back(((crWalk_.carry & 1) != 0) != before);
  }
}

TableFormat FormatDetector::Finish() {
  if (!started_ && headSize_ > 0) {
    started_ = true;
    FeedBody(reinterpret_cast<const char*>(head_),
             reinterpret_cast<const char*>(head_) + headSize_);
  }
  if (!separatorKnown_) DecideSeparatorNow(true);
  if (stagedSize_ > 0) {
    std::memset(staged_ + stagedSize_, 0, sizeof staged_ - static_cast<std::size_t>(stagedSize_));
    Block(reinterpret_cast<const char*>(staged_), stagedSize_);
    stagedSize_ = 0;
  }
  lfWalk_.Finish();
  crWalk_.Finish();
  TableFormat format;
  // Without well-formed quoting there are no quoted fields, so any CR counts.
  const bool lfQuoted = !lfWalk_.malformed;
  const bool lfLines = lf_ && (lfQuoted && choice_.quoted != false ? !lfWalk_.crOutside : !cr_);
  format.Break = choice_.lineBreak.value_or(lfLines ? LineBreak::Lf : LineBreak::CrLf);
  // CR lines with commas and no quoted field are the oldest format; other separators
  // have no such files.
  const bool crQuoted = (crWalk_.quoteStart || separator_ != ',') && !crWalk_.malformed;
  format.Quoted = choice_.quoted.value_or(format.Break == LineBreak::Lf ? lfQuoted : crQuoted);
  // A quoted table whose lines all end in a lone CR keeps them; the oldest format writes
  // CR LF whatever it read.
  if (!choice_.lineBreak && format.Break == LineBreak::CrLf && format.Quoted && crWalk_.crOutside &&
      !crWalk_.crLfOutside) {
    format.Break = LineBreak::Cr;
  }
  if (format.Break == LineBreak::Cr && !format.Quoted) format.Break = LineBreak::CrLf;
  format.Bom = choice_.bom.value_or(bom_);
  format.Separator = separator_;
  // Counting quotes pairs them only where the reading that matches the lines found every
  // quote opening or closing a well-formed field.
  const Walk& read = format.Break == LineBreak::Lf ? lfWalk_ : crWalk_;
  stray_ = !read.walked || read.malformed || read.stray;
  parity_ = format.Break == LineBreak::Lf ? lfParity_ : crParity_;
  parity_.resize(marks_.size(), false);
  return format;
}

void FormatDetector::StartPart(std::uint64_t fileOffset, bool bom, char before, char before2) {
  started_ = true;
  bom_ = bom;
  headSize_ = 0;
  bodyDone_ = fileOffset - std::min<std::uint64_t>(fileOffset, bom ? sizeof kBom : 0);
  tail_[0] = before;
  tail_[1] = before2;
  while (nextMark_ < marks_.size() && marks_[nextMark_] < fileOffset) ++nextMark_;
  markAt_ = 0;
  for (Walk* walk : {&lfWalk_, &crWalk_}) {
    const bool lineEnd =
        walk->lf ? before == '\n' : before == '\r' || (before == '\n' && before2 == '\r');
    walk->lastStart = before == separator_ || lineEnd;
    walk->lastCr = before == '\r';
    walk->lastClose = false;
    walk->pendingClose = false;
    walk->carry = 0;
    walk->prev = before;
    walk->prev2 = before2;
  }
}

bool FormatDetector::Append(const FormatDetector& later) {
  if (!separatorKnown_ || later.separator_ != separator_) return false;
  FormatDetector joined = *this;
  // The bytes staged here end this part: they make a block of their own.
  if (joined.stagedSize_ > 0) {
    std::memset(joined.staged_ + joined.stagedSize_, 0,
                sizeof joined.staged_ - static_cast<std::size_t>(joined.stagedSize_));
    joined.Block(reinterpret_cast<const char*>(joined.staged_), joined.stagedSize_);
    joined.stagedSize_ = 0;
  }
  const Walk* laterWalks[] = {&later.lfWalk_, &later.crWalk_};
  Walk* walks[] = {&joined.lfWalk_, &joined.crWalk_};
  for (int i = 0; i < 2; ++i) {
    Walk& walk = *walks[i];
    const Walk& next = *laterWalks[i];
    if (!walk.walked || walk.Done()) continue;  // Its outcome is settled.
    if (walk.bytewise || walk.carry != 0) return false;
    const bool quoteStart = walk.quoteStart || next.quoteStart;
    const bool malformed = walk.malformed || next.malformed;
    const bool crOutside = walk.crOutside || next.crOutside;
    const bool crLfOutside = walk.crLfOutside || next.crLfOutside;
    const bool stray = walk.stray || next.stray;
    walk = next;
    walk.quoteStart = quoteStart;
    walk.malformed = malformed;
    walk.crOutside = crOutside;
    walk.crLfOutside = crLfOutside;
    walk.stray = stray;
  }
  joined.lf_ = joined.lf_ || later.lf_;
  joined.cr_ = joined.cr_ || later.cr_;
  std::memcpy(joined.tail_, later.tail_, sizeof tail_);
  std::memcpy(joined.staged_, later.staged_, sizeof staged_);
  joined.stagedSize_ = later.stagedSize_;
  joined.bodyDone_ = later.bodyDone_;
  joined.lfParity_.insert(joined.lfParity_.end(), later.lfParity_.begin(), later.lfParity_.end());
  joined.crParity_.insert(joined.crParity_.end(), later.crParity_.begin(), later.crParity_.end());
  joined.nextMark_ = later.nextMark_;
  joined.markAt_ = later.markAt_;
  *this = std::move(joined);
  return true;
}
