/*
 * A reference reader for the tests: refRead strips a leading BOM, takes the separator from
 * refSeparator, settles line break and quoting from an LF-mode parse (and a CR-mode one when that
 * does not fit), then parses again in the chosen format. Fields keep their raw bytes, quotes
 * included; refValue unquotes one, refTranspose and refWrite turn tables back into text, and the
 * random makers build inputs.
 */
#include "support/RefReader.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

RefParse refParse(const std::string& b, bool lf, bool quoting, char separator) {
  RefParse out;
  std::vector<std::string> line;
  std::string field;
  bool open = false;  // Anything of a line seen.
  std::size_t i = 0;
  const char end = lf ? '\n' : '\r';
  while (i < b.size()) {
    // A field starts here.
    open = true;
    // A quoted field is copied quotes and all, a doubled quote as two bytes; it is malformed if
    // the text ends before a closing quote, or if that quote is followed by anything but the
    // separator, CR or (in LF mode) LF; bytes after it are read on into the same field.
    if (quoting && b[i] == '"') {
      out.quoteStart = true;
      field += b[i++];
      bool closed = false;
      while (i < b.size()) {
        if (b[i] == '"' && i + 1 < b.size() && b[i + 1] == '"') {
          field += "\"\"";
          i += 2;
        } else if (b[i] == '"') {
          field += b[i++];
          closed = true;
          break;
        } else {
          field += b[i++];
        }
      }
      if (!closed) out.malformed = true;
      if (closed && i < b.size() && b[i] != separator && b[i] != '\r' && !(lf && b[i] == '\n')) {
        out.malformed = true;
      }
    }
    while (i < b.size() && b[i] != separator && b[i] != end) {
      // Only in LF mode can a CR get here, since in CR mode it ends the line, so a CR LF file read
      // as LF lines sets crOutside.
      if (b[i] == '\r') out.crOutside = true;
      field += b[i++];
    }
    if (i == b.size()) break;
    const char sep = b[i++];
    line.push_back(field);
    field.clear();
    if (sep == separator) {
      // A separator as the last byte leaves an empty last field, e.g. "a," gives ["a", ""].
      if (i == b.size()) line.push_back("");
      continue;
    }
    if (sep == '\r') out.crOutside = true;
    if (!lf && i < b.size() && b[i] == '\n') {
      out.crLfEnd = true;
      ++i;
    }
    out.fields.push_back(line);
    line.clear();
    open = false;
  }
  if (open && !field.empty()) line.push_back(field);
  // True when no fields are pending and the text is empty or ends in the end byte, or in CR mode
  // ends in CR LF, e.g. "a\r\n" read as CR lines.
  out.endedWithLineEnd =
      line.empty() && (b.empty() || b.back() == end ||
                       (!lf && b.back() == '\n' && b.size() >= 2 && b[b.size() - 2] == '\r'));
  if (!line.empty()) out.fields.push_back(line);
  return out;
}

namespace {

// How many fields each line of `sample` has with `separator`, by the separator rule: a
// field that starts with a quote runs to its closing quote, CR and LF end lines, empty
// lines do not count, nor a last line without a line end unless the sample is the whole
// text or it is the only line.
std::vector<std::size_t> lineWidths(const std::string& sample, bool whole, char separator) {
  std::vector<std::size_t> widths;
  std::size_t fields = 1;
  bool any = false;  // Some byte of the line seen.
  bool fieldStart = true;
  bool inQuotes = false;
  for (std::size_t i = 0; i < sample.size(); ++i) {
    const char c = sample[i];
    if (inQuotes) {
      if (c == '"' && i + 1 < sample.size() && sample[i + 1] == '"') {
        ++i;
      } else if (c == '"') {
        inQuotes = false;
      }
    } else if (c == separator) {
      ++fields;
      any = true;
      fieldStart = true;
    } else if (c == '\r' || c == '\n') {
      if (any) widths.push_back(fields);
      fields = 1;
      any = false;
      fieldStart = true;
    } else {
      // Only a quote at a field's start opens a quoted run; a quote later in the field is a plain
      // byte.
      inQuotes = fieldStart && c == '"';
      any = true;
      fieldStart = false;
    }
  }
  if (any && (whole || widths.empty())) widths.push_back(fields);
  return widths;
}

}  // namespace

char refSeparator(const std::string& text) {
  constexpr std::size_t kSample = 65536;
  // A text of exactly 64 KiB is not whole, so its last line without a line end is left out; the
  // first '\x1a' byte cuts the sample and makes it whole.
  std::string sample = text.substr(0, kSample);
  bool whole = text.size() < kSample;
  if (sample.find('\x1a') != std::string::npos) {
    sample.erase(sample.find('\x1a'));
    whole = true;
  }
  const char candidates[] = {',', ';', '\t', '|'};
  struct Split {
    std::size_t lines, width, differ;
  };
  std::vector<Split> splits;
  for (const char c : candidates) {
    const std::vector<std::size_t> widths = lineWidths(sample, whole, c);
    std::map<std::size_t, std::size_t> count;
    for (const std::size_t w : widths) ++count[w];
    Split s{widths.size(), 1, widths.size()};
    std::size_t most = 0;
    // Example: widths 3, 3, 2, 2 count two lines each, the tie goes to width 3, and differ is 2.
    for (const auto& [w, n] : count) {
      if (n >= most) {  // Ascending widths: a tie goes to the wider.
        most = n;
        s.width = w;
      }
    }
    s.differ = widths.size() - most;
    splits.push_back(s);
  }
  // First pass, in the order comma, semicolon, tab, bar: a candidate whose every counted line has
  // the same width above one wins.
  for (std::size_t k = 0; k < 4; ++k) {
    if (splits[k].lines > 0 && splits[k].width > 1 && splits[k].differ == 0) return candidates[k];
  }
  std::optional<std::size_t> best;
  for (std::size_t k = 0; k < 4; ++k) {
    const Split& s = splits[k];
    // Second pass: at most one line in ten may differ, e.g. 2 of 20 passes and 3 of 20 does not; a
    // comma that passes wins at once, the others by the smallest share, a tie keeping the earlier.
    if (s.lines == 0 || s.width < 2 || s.differ * 10 > s.lines) continue;
    if (k == 0) return ',';
    const double share = static_cast<double>(s.differ) / static_cast<double>(s.lines);
    if (!best || share < static_cast<double>(splits[*best].differ) /
                             static_cast<double>(splits[*best].lines)) {
      best = k;
    }
  }
  return best ? candidates[*best] : ',';
}

RefTable refRead(std::string b) {
  RefTable t;
  if (b.rfind("\xEF\xBB\xBF", 0) == 0) {
    t.format.Bom = true;
    b.erase(0, 3);
  }
  const char separator = refSeparator(b);
  t.format.Separator = separator;
  const RefParse asLf = refParse(b, true, true, separator);
  const bool hasLf = b.find('\n') != std::string::npos;
  const bool hasCr = b.find('\r') != std::string::npos;
  // LF lines when the text holds an LF and either parses cleanly with no CR outside quotes, or is
  // malformed as quoted but has no CR at all; in the latter case it is read unquoted.
  if (hasLf && (asLf.malformed ? !hasCr : !asLf.crOutside)) {
    t.format.Break = LineBreak::Lf;
    t.format.Quoted = !asLf.malformed;
  } else {
    // CR lines with commas and no quoted field are the oldest format, unquoted.
    const RefParse asCr = refParse(b, false, true, separator);
    t.format.Quoted = (asCr.quoteStart || separator != ',') && !asCr.malformed;
    // Quoted lines that all end in a lone CR keep it.
    if (t.format.Quoted && asCr.crOutside && !asCr.crLfEnd) t.format.Break = LineBreak::Cr;
  }
  if (t.format.Classic()) {
    b = b.substr(0, b.find('\x1a'));
  }
  const RefParse read = refParse(b, t.format.Break == LineBreak::Lf, t.format.Quoted, separator);
  t.fields = read.fields;
  if (!t.format.Classic()) t.format.FinalLineEnd = read.endedWithLineEnd;
  return t;
}

std::string refValue(const std::string& field) {
  if (field.size() < 2 || field.front() != '"') return field;
  std::string value;
  // Drops the first and last byte unseen and keeps one quote of each doubled pair, e.g. "a""b"
  // gives a"b.
  for (std::size_t i = 1; i + 1 < field.size(); ++i) {
    value += field[i];
    if (field[i] == '"') ++i;  // The second of a doubled quote.
  }
  return value;
}

std::string randomWholeFields(std::mt19937& rng, int fields, unsigned quotedMost,
                              unsigned bareMost) {
  std::string bytes;
  const std::string inner = "ab,\r\n\"";
  for (int i = fields; i > 0; --i) {
    // `quotedMost` and `bareMost` are divisors, so both must be nonzero.
    if (rng() % 2) {
      bytes += '"';
      for (int k = static_cast<int>(rng() % quotedMost); k > 0; --k) {
        const char c = inner[rng() % inner.size()];
        bytes += c == '"' ? "\"\"" : std::string(1, c);
      }
      bytes += '"';
    } else {
      bytes += std::string(rng() % bareMost, 'a');
    }
    // Index 0..3 of this five-byte string: a comma with odds 2 in 4, LF and lone CR 1 in 4 each.
    bytes += ",\n,\r\n"[rng() % 4];
  }
  return bytes;
}

std::string randomBytes(std::mt19937& rng, const std::string& alphabet, unsigned most) {
  std::string bytes(rng() % (most + 1), '\0');
  for (char& c : bytes) c = alphabet[rng() % alphabet.size()];
  return bytes;
}

Table padded(Table t) {
  std::size_t width = 1;
  for (const auto& row : t) width = std::max(width, row.size());
  if (t.empty()) t.push_back({});
  for (auto& row : t) row.resize(width);
  return t;
}

std::string refTranspose(const std::string& bytes) {
  const RefTable t = refRead(bytes);
  std::size_t width = 1;  // A table without lines is one empty cell.
  for (const auto& line : t.fields) width = std::max(width, line.size());
  const std::string lineEnd = t.format.LineEnd();
  std::string out = t.format.Bom ? "\xEF\xBB\xBF" : "";
  // Output line c holds column c of every input line, missing fields empty; e.g. lines [a, b] and
  // [c] become "a,c" and "b,".
  for (std::size_t c = 0; c < width; ++c) {
    for (std::size_t r = 0; r < t.fields.size(); ++r) {
      if (r != 0) out += t.format.Separator;
      if (c < t.fields[r].size()) out += t.fields[r][c];
    }
    if (c + 1 < width || t.format.FinalLineEnd) out += lineEnd;
  }
  return out;
}

std::string refWrite(const Table& fields, char separator, const std::string& lineEnd,
                     bool lastEnd) {
  std::string bytes;
  for (std::size_t r = 0; r < fields.size(); ++r) {
    for (std::size_t f = 0; f < fields[r].size(); ++f) {
      if (f != 0) bytes += separator;
      bytes += fields[r][f];
    }
    if (r + 1 < fields.size() || lastEnd) bytes += lineEnd;
  }
  return bytes;
}

Table randomSeparatedFields(std::mt19937& rng, char separator, int lines, int width, unsigned most,
                            bool ragged) {
  const std::string quotedBytes = "ab,;\t|\r\n\"";
  std::string bareBytes = "ab ,;\t|";
  // `separator` must occur in bareBytes, or erase throws std::out_of_range; it is taken out so a
  // bare field never splits.
  bareBytes.erase(bareBytes.find(separator), 1);
  Table t;
  for (int line = 0; line < lines; ++line) {
    const int fields = ragged && rng() % 5 == 0 ? 1 + static_cast<int>(rng() % width) : width;
    std::vector<std::string> row;
    for (int f = 0; f < fields; ++f) {
      const bool quoted = rng() % 3 == 0;
      std::string field = quoted ? "\"" : "";
      for (unsigned n = rng() % (most + 1); n > 0; --n) {
        const char c =
            quoted ? quotedBytes[rng() % quotedBytes.size()] : bareBytes[rng() % bareBytes.size()];
        field += c == '"' ? "\"\"" : std::string(1, c);
      }
      if (quoted) field += '"';
      row.push_back(field);
    }
    t.push_back(row);
  }
  return t;
}
