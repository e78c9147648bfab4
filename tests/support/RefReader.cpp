#include "support/RefReader.h"

#include <algorithm>
#include <optional>
#include <utility>

RefParse refParse(const std::string& b, bool lf, bool quoting) {
  RefParse out;
  std::vector<std::string> line;
  std::string field;
  bool open = false;  // Anything of a line seen.
  std::size_t i = 0;
  const char end = lf ? '\n' : '\r';
  while (i < b.size()) {
    // A field starts here.
    open = true;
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
      if (closed && i < b.size() && b[i] != ',' && b[i] != '\r' && !(lf && b[i] == '\n')) {
        out.malformed = true;
      }
    }
    while (i < b.size() && b[i] != ',' && b[i] != end) {
      if (b[i] == '\r') out.crOutside = true;
      field += b[i++];
    }
    if (i == b.size()) break;
    const char sep = b[i++];
    line.push_back(field);
    field.clear();
    if (sep == ',') {
      if (i == b.size()) line.push_back("");
      continue;
    }
    if (sep == '\r') out.crOutside = true;
    if (!lf && i < b.size() && b[i] == '\n') ++i;
    out.fields.push_back(line);
    line.clear();
    open = false;
  }
  if (open && !field.empty()) line.push_back(field);
  out.endedWithLineEnd =
      line.empty() && (b.empty() || b.back() == end ||
                       (!lf && b.back() == '\n' && b.size() >= 2 && b[b.size() - 2] == '\r'));
  if (!line.empty()) out.fields.push_back(line);
  return out;
}

RefTable refRead(std::string b) {
  RefTable t;
  if (b.rfind("\xEF\xBB\xBF", 0) == 0) {
    t.format.Bom = true;
    b.erase(0, 3);
  }
  RefParse asLf = refParse(b, true, true);
  const bool hasLf = b.find('\n') != std::string::npos;
  const bool hasCr = b.find('\r') != std::string::npos;
  std::optional<RefParse> asCr;
  if (hasLf && (asLf.malformed ? !hasCr : !asLf.crOutside)) {
    t.format.Break = LineBreak::Lf;
    t.format.Quoted = !asLf.malformed;
  } else {
    asCr = refParse(b, false, true);
    t.format.Quoted = asCr->quoteStart && !asCr->malformed;
  }
  if (t.format.Classic()) {
    b = b.substr(0, b.find('\x1a'));
  }
  // A reading already made with the same rules is that reading again.
  const bool lf = t.format.Break == LineBreak::Lf;
  RefParse read = !t.format.Quoted ? refParse(b, lf, false)
                  : lf             ? std::move(asLf)
                                   : std::move(*asCr);
  t.fields = std::move(read.fields);
  if (!t.format.Classic()) t.format.FinalLineEnd = read.endedWithLineEnd;
  return t;
}

std::string refValue(const std::string& field) {
  if (field.size() < 2 || field.front() != '"') return field;
  std::string value;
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
