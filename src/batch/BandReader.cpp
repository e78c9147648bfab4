#include "batch/BandReader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/BigMemory.h"

namespace {

constexpr std::size_t kReadChunk = std::size_t{1} << 20;
// Line offsets take 32 bits; the padding after a band must stay addressable too.
constexpr std::size_t kMaxBand = (std::size_t{1} << 32) - 4096;

}  // namespace

template <class T>
BigArray<T>::BigArray(std::size_t n)
    : size_(n), data_(static_cast<T*>(bigMemory()->allocate(n * sizeof(T), alignof(T)))) {}

template <class T>
BigArray<T>::~BigArray() {
  bigMemory()->deallocate(data_, size_ * sizeof(T), alignof(T));
}

template class BigArray<char>;
template class BigArray<LineOffset>;
template class BigArray<const char*>;
template class BigArray<std::uint64_t>;

BandReader::BandReader(TableInput& in, const LineRules& rules, std::size_t budget)
    : in_(&in),
      rules_(rules),
      ends_(rules.ends),
      lineEnd_(LineEndByte(rules.ends)),
      budget_(std::clamp<std::size_t>(budget, 16 + rules.skip, kMaxBand)),
      // A file of known size needs one byte more than it holds, to see its end.
      capacity_(in.Size() > 0 ? std::min(budget_, in.Size() + 1) : budget_),
      // Room for the scanners' padding after a tail put after the last line.
      buffer_(std::make_unique<BigArray<char>>(capacity_ + 2 * kScanPadding)),
      data_(buffer_->get()),
      starts_(std::min(budget_ / sizeof(LineOffset), capacity_) + 1) {
  scanned_ = lineStart_ = rules.skip;
}

BandReader::BandReader(MappedInput& in, const LineRules& rules, std::size_t budget)
    : mapped_(&in),
      rules_(rules),
      ends_(rules.ends),
      lineEnd_(LineEndByte(rules.ends)),
      budget_(std::clamp<std::size_t>(budget, 16, kMaxBand)),
      capacity_(in.Size()),
      // Written only through SetSentinel().
      data_(const_cast<char*>(in.Data())),
      starts_(std::min(budget_ / sizeof(LineOffset), capacity_) + 1),
      size_(in.Size()),
      eof_(true) {
  scanned_ = lineStart_ = std::min(rules.skip, size_);
}

BandReader::Band BandReader::Next() {
  if (bandEnd_ > 0) {
    if (mapped_) {
      data_ += bandEnd_;
    } else {
      std::memmove(data_, data_ + bandEnd_, size_ - bandEnd_);
    }
    size_ -= bandEnd_;
    scanned_ -= bandEnd_;
    lineStart_ -= bandEnd_;
    bandEnd_ = 0;
  }
  lines_ = 0;
  widest_ = 0;
  sentinel_ = nullptr;
  while (ScanLines() && !eof_ && size_ < capacity_) ReadMore();
  if (eof_ && lineStart_ < size_ && Accept(size_)) {
    // The last line has no line end of its own.
    SetSentinel(size_);
    sentinel_ = data_ + size_;
    lineStart_ = size_;
  }
  bandEnd_ = lineStart_;
  if (lines_ > 0) return Band::Lines;
  return Exhausted() ? Band::End : Band::LongLine;
}

// Finds the line ends among the bytes read so far; false once the band is full.
bool BandReader::ScanLines() {
  const char* data = data_;
  if (skipLf_ && scanned_ < size_) {
    skipLf_ = false;
    if (data[scanned_] == '\n') lineStart_ = ++scanned_;
  }
  while (scanned_ < size_) {
    const std::size_t avail = size_ - scanned_;
    // The oldest format's masks; a table's own format finds its separators with quotes.
    const BlockMasks m = rules_.OwnFormat()
                             ? BlockMasks{0, 0}
                             : ClassifyBlock(data + scanned_, rules_.separator, lineEnd_);
    const std::uint64_t valid = avail >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << avail) - 1;
    std::uint64_t commas = m.commas & valid;
    std::uint64_t lineEnds = m.ends & valid;
    if (rules_.OwnFormat()) {
      const Separators s =
          OutsideQuotes(data + scanned_, rules_.separator, lineEnd_, valid, rules_.quoted, carry_);
      commas = s.commas;
      lineEnds = s.ends;
    }
    for (std::uint64_t ends = lineEnds; ends; ends &= ends - 1) {
      const int bit = std::countr_zero(ends);
      const std::uint64_t before = (std::uint64_t{1} << bit) - 1;
      commas_ += static_cast<std::uint64_t>(CountBits(commas & before));
      commas &= ~before;
      const std::size_t at = scanned_ + static_cast<std::size_t>(bit);
      if (rules_.ctrlZEnds && data[at] == kCtrlZ) {
        size_ = scanned_ = at;
        eof_ = true;
        return true;
      }
      if (!Accept(at + 1)) {
        // The line goes to the next band, which looks at it again.
        scanned_ = lineStart_;
        commas_ = 0;
        carry_ = 0;
        return false;
      }
      StartLine(at + 1);
    }
    commas_ += static_cast<std::uint64_t>(CountBits(commas));
    scanned_ += std::min<std::size_t>(avail, 64);
  }
  return true;
}

// Takes the line from lineStart_ to `end` into the band if the budget allows.
bool BandReader::Accept(std::size_t end) {
  if (lines_ > 0 && end + sizeof(LineOffset) * (lines_ + 1) > budget_) return false;
  starts_.get()[lines_++] = static_cast<LineOffset>(lineStart_);
  widest_ = std::max(widest_, commas_ + 1);
  commas_ = 0;
  return true;
}

void BandReader::StartLine(std::size_t next) {
  if (ends_ == LineEnds::Cr) {
    if (next == size_) {
      skipLf_ = true;
    } else if (data_[next] == '\n') {
      ++next;
    }
  }
  lineStart_ = next;
}

void BandReader::SetSentinel(std::size_t at) {
  if (mapped_) {
    // The mapping's tail is set by its owner.
    mapped_->SetByte(static_cast<std::size_t>(data_ + at - mapped_->Data()), lineEnd_);
  } else {
    data_[at] = lineEnd_;
    PutTail(data_ + at + 1, lineEnd_);
  }
}

void BandReader::ReadMore() {
  const std::size_t n = in_->Read(data_ + size_, std::min(kReadChunk, capacity_ - size_));
  if (n == 0) eof_ = true;
  size_ += n;
}

std::uint64_t BandReader::SpillLongLine(OutBuffer& out) {
  // Only a band being read can end inside a line: a mapped file is all there.
  char* data = data_;
  std::uint64_t commas = 0;
  std::size_t from = lineStart_;
  std::uint64_t carry = 0;  // Quotes before the block being scanned.
  bool inside = false;      // Quotes before what Translate() copies next.
  const auto done = [&] {
    scanned_ = bandEnd_ = lineStart_;
    commas_ = 0;
    carry_ = 0;
    return commas + 1;
  };
  for (;;) {
    for (std::size_t block = from; block < size_; block += 64) {
      const std::uint64_t valid =
          size_ - block < 64 ? (std::uint64_t{1} << (size_ - block)) - 1 : ~std::uint64_t{0};
      const std::uint64_t ends =
          rules_.OwnFormat()
              ? OutsideQuotes(data + block, rules_.separator, lineEnd_, valid, rules_.quoted, carry)
                    .ends
              : ClassifyBlock(data + block, rules_.separator, lineEnd_).ends & valid;
      if (!ends) continue;
      const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(ends));
      std::size_t text = at;
      if (rules_.DropsCr() && data[at] == '\n' && text > from && data[text - 1] == '\r') {
        --text;
      }
      Translate(out, from, text, commas, inside);
      out.Put(kCtrlZ);
      if (rules_.ctrlZEnds && data[at] == kCtrlZ) {
        size_ = lineStart_ = at;
        eof_ = true;
      } else {
        StartLine(at + 1);
      }
      return done();
    }
    // A CR at the end may still turn out to be part of a line end.
    const std::size_t keep = rules_.DropsCr() && data[size_ - 1] == '\r' ? 1 : 0;
    Translate(out, from, size_ - keep, commas, inside);
    std::memmove(data, data + size_ - keep, keep);
    size_ = keep;
    from = 0;
    ReadMore();
    if (eof_) {
      Translate(out, 0, size_, commas, inside);
      out.Put(kCtrlZ);
      lineStart_ = size_;
      return done();
    }
  }
}

// Copies data [from, to) to out with every separator between fields turned into a Ctrl-Z,
// counting them; `inside` tells whether the bytes before lie inside quotes.
void BandReader::Translate(OutBuffer& out, std::size_t from, std::size_t to, std::uint64_t& commas,
                           bool& inside) {
  const char* p = data_ + from;
  const bool quoted = rules_.quoted;
  const char separator = rules_.separator;
  // Ctrl-Z ends the fields of the temporary files: a table whose text holds one cannot
  // go through them.
  if (!rules_.ctrlZEnds && std::memchr(p, kCtrlZ, to - from)) throw ETextHoldsCtrlZ();
  for (std::size_t n = to - from; n > 0;) {
    const std::size_t piece = std::min(n, out.Capacity());
    out.Reserve(piece);
    for (std::size_t i = 0; i < piece; ++i) {
      const char c = p[i];
      inside = inside != (quoted && c == '"');
      const bool between = c == separator && !inside;
      commas += between;
      out.at[i] = between ? kCtrlZ : c;
    }
    out.at += piece;
    p += piece;
    n -= piece;
  }
}
