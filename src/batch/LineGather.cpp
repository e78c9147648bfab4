#include "batch/LineGather.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "csv/ByteScan.h"

namespace {

constexpr std::size_t kPrefetchAhead = 16;
constexpr std::size_t kMaxGroup = 512;

// The lines being gathered and how their fields end.
struct Lines {
  Lines(const BandReader& band, const LineRules& rules)
      : data(band.Data()),
        cursors(band.Starts()),
        sentinel(band.Sentinel()),
        lineEnd(LineEndByte(rules.ends)),
        separator(rules.separator),
        lf(rules.DropsCr()) {}

  // The next field of line i, whose cursor moves past it. A line out of fields stays on
  // its line end and gives empty cells from then on.
  template <class Finder>
  std::size_t Take(std::size_t i, const char*& p) const {
    p = data + cursors[i];
    const FieldEnd end = Finder::Find(p, separator, lineEnd);
    cursors[i] = static_cast<LineOffset>(end.at - data) + end.comma;
    return FieldLength(p, end, lf, sentinel);
  }
  // Lines lie far apart in a tall table: asks early for the part of a coming line that a
  // pass reads, the 64-byte cache lines that its next `bytes` touch.
  void Prefetch(std::size_t i, std::size_t end, std::size_t bytes = 1) const {
    if (i + kPrefetchAhead >= end) return;
    const auto ahead = reinterpret_cast<std::uintptr_t>(data + cursors[i + kPrefetchAhead]);
    const std::uintptr_t last = ahead + bytes - 1;
    for (std::uintptr_t line = ahead & ~std::uintptr_t{63}; line <= last; line += 64) {
      __builtin_prefetch(reinterpret_cast<const char*>(line));
    }
  }

  const char* data;
  LineOffset* cursors;
  const char* sentinel;
  char lineEnd;
  char separator;
  bool lf;
};

// Puts a field into out, whose next byte and limit the caller keeps in `at` and `limit`,
// making room when it must.
inline void putInto(OutBuffer& out, char*& at, char*& limit, bool comma, char separator,
                    const char* p, std::size_t n) {
  if (n + 1 > static_cast<std::size_t>(limit - at)) {
    out.at = at;
    const bool room = out.Reserve(n + 1);
    if (!room) {
      if (comma) out.Put(separator);
      out.Append(p, n);
    }
    at = out.at;
    limit = out.Limit();
    if (!room) return;
  }
  at = PutField(at, comma, separator, p, n);
}

// Appends the next field of lines [from, to) to out, with a separator before each one but
// the first unless `comma`.
template <class Finder>
void gatherRow(const Lines& lines, std::size_t from, std::size_t to, bool comma, OutBuffer& out) {
  // Kept in registers; the buffer learns of them when it must act.
  char* at = out.at;
  char* limit = out.Limit();
  for (std::size_t i = from; i < to; ++i) {
    lines.Prefetch(i, to);
    const char* p = nullptr;
    const std::size_t n = lines.Take<Finder>(i, p);
    putInto(out, at, limit, comma || i != from, lines.separator, p, n);
  }
  out.at = at;
}

// Rows of a group after its first, each in room of its own within one buffer.
class SideRows {
 public:
  SideRows(std::size_t rows, std::size_t room)
      : room_(room),
        // Small pages, taken as the rows fill: a big array's large pages could take
        // twice the room.
        buffer_(std::make_unique_for_overwrite<char[]>(rows * (room + OutBuffer::kSlack))),
        at_(rows),
        marks_(rows) {}

  void Start(std::size_t rows) {
    for (std::size_t k = 0; k < rows; ++k) at_[k] = Begin(k);
  }
  char* Begin(std::size_t k) { return buffer_.get() + k * (room_ + OutBuffer::kSlack); }
  char*& At(std::size_t k) { return at_[k]; }
  // Where row k's last field began.
  char*& Mark(std::size_t k) { return marks_[k]; }
  // Whether row k takes a separator and n more bytes; the slack after the room takes what a
  // short field's wide copy writes past it.
  bool Fits(std::size_t k, std::size_t n) {
    return static_cast<std::size_t>(Begin(k) + room_ - at_[k]) >= n + 1;
  }

 private:
  std::size_t room_;
  std::unique_ptr<char[]> buffer_;
  std::vector<char*> at_;
  std::vector<char*> marks_;
};

template <class Finder>
void transposeInGroups(const BandReader& band, const LineRules& rules, std::string_view rowEnd,
                       OutBuffer& out, std::size_t sideBytes) {
  const Lines lines(band, rules);
  const std::size_t count = band.Lines();
  const std::uint64_t widest = band.Widest();
  // Rows about as long as an average one, separators included, fill the room.
  const std::size_t average = band.Bytes() / std::max<std::uint64_t>(widest, 1) + count + 16;
  const std::size_t field = average / std::max<std::size_t>(count, 1);
  const auto others = static_cast<std::size_t>(
      std::min<std::uint64_t>({widest - 1, sideBytes / average, kMaxGroup - 1}));
  SideRows side(std::max<std::size_t>(others, 1), others > 0 ? sideBytes / others : 0);
  for (std::uint64_t row = 0; row < widest;) {
    const auto group = static_cast<std::size_t>(std::min<std::uint64_t>(others, widest - row - 1));
    // The fields a pass takes from each line, and the byte after them that ends the last.
    const std::size_t span = std::clamp<std::size_t>((group + 1) * field + 1, 1, 512);
    side.Start(group);
    // The lines before `reached` gave a field to every row of the group.
    std::size_t reached = group > 0 ? count : 0;
    char* at = out.at;
    char* limit = out.Limit();
    for (std::size_t i = 0; i < count; ++i) {
      lines.Prefetch(i, count, span);
      const char* p = nullptr;
      const std::size_t n = lines.Take<Finder>(i, p);
      putInto(out, at, limit, i != 0, lines.separator, p, n);
      if (i >= reached) continue;
      const LineOffset first = lines.cursors[i];
      for (std::size_t k = 0; k < group; ++k) {
        const std::size_t m = lines.Take<Finder>(i, p);
        if (!side.Fits(k, m)) {
          // This line and the rest give their fields to these rows in passes of their own.
          // A quoted field may hold separators: each row goes back to where the line's
          // field began, never to a separator before it.
          for (std::size_t j = 0; j < k; ++j) side.At(j) = side.Mark(j);
          lines.cursors[i] = first;
          reached = i;
          break;
        }
        side.Mark(k) = side.At(k);
        side.At(k) = PutField(side.At(k), i != 0, lines.separator, p, m);
      }
    }
    out.at = at;
    out.Append(rowEnd);
    for (std::size_t k = 0; k < group; ++k) {
      out.Append(side.Begin(k), static_cast<std::size_t>(side.At(k) - side.Begin(k)));
      gatherRow<Finder>(lines, reached, count, reached > 0, out);
      out.Append(rowEnd);
    }
    row += 1 + group;
  }
}

}  // namespace

void TransposeLines(const BandReader& band, std::size_t first, std::size_t lines,
                    const LineRules& rules, std::string_view rowEnd, OutBuffer& out) {
  Lines walk(band, rules);
  walk.cursors += first;
  WithRulesFinder(rules, [&](auto finder) {
    for (std::uint64_t row = 0; row < band.Widest(); ++row) {
      gatherRow<decltype(finder)>(walk, 0, lines, false, out);
      out.Append(rowEnd);
    }
  });
}

void TransposeInGroups(const BandReader& band, const LineRules& rules, std::string_view rowEnd,
                       OutBuffer& out, std::size_t sideBytes) {
  WithRulesFinder(rules, [&](auto finder) {
    transposeInGroups<decltype(finder)>(band, rules, rowEnd, out, sideBytes);
  });
}
