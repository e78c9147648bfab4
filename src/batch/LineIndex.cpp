/*
 * PlanFirstRows samples up to the first MiB of the file to estimate each column's bytes and the
 * line count, then sizes room for as many leading output rows as fit beside the index. IndexLines
 * walks the file in 64-byte blocks of separator and line-end bit masks, recording each line's
 * cursor and each column's total width. While it walks, it feeds the fields of the gathered
 * columns into FirstRows and releases pages behind it. It returns Again as soon as a gathered row
 * stops fitting.
 */
#include "batch/LineIndex.h"

#include <algorithm>
#include <bit>

#include "csv/ByteScan.h"

FirstRows PlanFirstRows(const MappedInput& in, const LineRules& rules, std::size_t memory) {
  constexpr std::size_t kSample = std::size_t{1} << 20;
  const char lineEnd = LineEndByte(rules.ends);
  const char* data = in.Data();
  const std::size_t size = std::min(in.Size(), kSample);
  std::vector<std::uint64_t> bytes;
  std::size_t lines = 0, sampled = 0, field = 0, fieldStart = 0;
  const bool quoted = rules.quoted;
  const char separator = rules.separator;
  const char stop = rules.ctrlZEnds ? kCtrlZ : lineEnd;
  bool inside = false;
  for (std::size_t i = std::min(rules.skip, size); i < size; ++i) {
    const char c = data[i];
    // A doubled quote toggles twice, so the scan stays inside the quoted field.
    inside = inside != (quoted && c == '"');
    if ((c != separator && c != lineEnd && c != stop) || inside) continue;
    // A line with more fields than any before starts a new column total.
    if (field == bytes.size()) bytes.push_back(0);
    bytes[field++] += i - fieldStart;
    fieldStart = i + 1;
    if (c == separator) continue;
    if (c == kCtrlZ) break;
    ++lines;
    // Only complete lines count, so a partial last line does not skew the scale; a 1,000,000-byte
    // sample of a 10,000,000-byte file gives a scale of 10.
    sampled = i + 1;
    field = 0;
  }
  if (lines == 0) return {};
  const double scale = static_cast<double>(in.Size()) / static_cast<double>(sampled);
  // Nothing is written while the first rows are gathered: they may take all the memory
  // the index leaves.
  double left = static_cast<double>(memory) - 1.2 * 8 * (static_cast<double>(lines) * scale + 1024);
  std::vector<std::uint64_t> room;
  for (std::size_t r = 0; r < bytes.size(); ++r) {
    // Column r's bytes plus one separator per line, scaled up with a 20% margin; 1000 bytes over
    // 100 lines at a scale of 10 give 1.2*1100*10+4096 = 17296.
    const double guess = 1.2 * static_cast<double>(bytes[r] + lines) * scale + 4096;
    left -= guess + kRowGap;
    // Rows are planned in order, and the first one that does not fit ends the list.
    if (left < 0) break;
    room.push_back(static_cast<std::uint64_t>(guess));
  }
  if (room.empty()) return {};
  return FirstRows(room, memory, separator);
}

Indexed IndexLines(MappedInput& in, const LineRules& rules, std::size_t releaseStep, Index& index,
                   FirstRows& first) {
  const char lineEnd = LineEndByte(rules.ends);
  const bool dropCr = rules.DropsCr();
  const bool own = rules.OwnFormat();
  const char* data = in.Data();
  const std::size_t size = in.Size();
  std::uint64_t carry = 0;
  const std::size_t gathered = first.Count();
  Releaser releaser(in, releaseStep);
  // The counts are reset so that a run after Again starts from scratch.
  index.lines = index.columns = 0;
  index.sentinel = nullptr;
  std::size_t lineStart = std::min(rules.skip, size);
  std::size_t fieldStart = lineStart;
  std::size_t field = 0;
  const char* cursor = data + lineStart;  // After the gathered fields of the line.
  bool fits = true;
  const auto add = [&](std::size_t n) {
    if (field == index.columns) {
      if (field == index.maxColumns) return false;
      index.widths.get()[index.columns++] = 0;
    }
    index.widths.get()[field] += n;
    // Only the first `gathered` columns feed rows.
    if (field < gathered) {
      fits = fits && first.Put(field, data + fieldStart, n, index.lines != 0,
                               (index.lines + index.columns) * sizeof(std::uint64_t));
    }
    ++field;
    return true;
  };
  for (std::size_t block = lineStart;; block += 64) {
    BlockMasks m{0, 0};
    if (own) {
      // The input ends at the end of the file, where it is given a line end.
      const std::uint64_t valid =
          size - block < 64 ? (std::uint64_t{1} << (size - block)) - 1 : ~std::uint64_t{0};
      const Separators s =
          OutsideQuotes(data + block, rules.separator, lineEnd, valid, rules.quoted, carry);
      // valid+1 sets the bit just past the file's end, making it a line end; for a full block it
      // wraps to 0. With 5 bytes left, valid is 0b11111 and the end bit is bit 5.
      m = {s.commas, s.ends | (valid + 1)};
    } else {
      m = ClassifyBlock(data + block, rules.separator, lineEnd);
    }
    // Set bits are visited lowest first; hits-1 clears the lowest one.
    for (std::uint64_t hits = m.commas | m.ends; hits; hits &= hits - 1) {
      const auto bit = static_cast<unsigned>(std::countr_zero(hits));
      const std::size_t at = block + bit;
      if ((m.commas >> bit) & 1) {
        if (!add(at - fieldStart)) return Indexed::TooBig;
        fieldStart = at + 1;
        if (field == gathered) cursor = data + fieldStart;
        continue;
      }
      const bool last = own ? at == size : data[at] == kCtrlZ;
      // Input ending just after a line end adds no empty line.
      if (last && at == lineStart && field == 0) {  // It ended between lines.
        return fits ? Indexed::Done : Indexed::Again;
      }
      std::size_t n = at - fieldStart;
      if (dropCr && !last && n > 0 && data[at - 1] == '\r') --n;
      if (!add(n) || index.lines == index.maxLines) return Indexed::TooBig;
      // A short line gives empty fields to the remaining gathered rows, so every row keeps one
      // field per line.
      for (; field < gathered && fits; ++field) {
        fits = first.Put(field, data, 0, index.lines != 0,
                         (index.lines + index.columns) * sizeof(std::uint64_t));
      }
      if (!fits) return Indexed::Again;
      // A line with more fields than were gathered keeps its cursor after them; otherwise the
      // cursor sits on its line end.
      index.cursors.get()[index.lines++] = field > gathered ? cursor : data + at;
      if (last) {
        index.sentinel = data + at;
        return fits ? Indexed::Done : Indexed::Again;
      }
      field = 0;
      lineStart = at + 1;
      // With Cr line ends, an LF right after the CR belongs to the same line end.
      if (rules.ends == LineEnds::Cr && data[lineStart] == '\n') ++lineStart;
      fieldStart = lineStart;
      cursor = data + lineStart;
      releaser.Passed(data + lineStart);
    }
    if (!fits) return Indexed::Again;
  }
}
