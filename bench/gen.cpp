// Writes the deterministic test tables the benchmarks use.
//   csvrotate-gen table ROWS COLS OUT [STYLE [SEP]]     short whole numbers (up to seven digits)
//   csvrotate-gen decimals ROWS COLS OUT [STYLE [SEP]]  decimals such as -1234.5678
//   csvrotate-gen mixed ROWS COLS OUT [STYLE [SEP]]     texts like r12c3 beside whole numbers
//   csvrotate-gen chars ROWS COLS OUT [STYLE [SEP]]     one-character cells
//   csvrotate-gen column LINES WIDTH OUT                one column of WIDTH-digit cells
// STYLE: crlf (the default), lf, quoted (LF lines, every field quoted) or quoted-crlf.
// SEP: comma (the default), semicolon, tab or pipe.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A small fixed generator, so every run writes the same bytes.
std::uint64_t next(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

int usage() {
  std::fputs(
      "usage: csvrotate-gen table|decimals|mixed|chars ROWS COLS OUT [crlf|lf|quoted|quoted-crlf\n"
      "                     [comma|semicolon|tab|pipe]]\n"
      "       csvrotate-gen column LINES WIDTH OUT\n",
      stderr);
  return 2;
}

enum class Kind { Table, Decimals, Mixed, Chars, Column };

void cell(Kind kind, long row, long col, std::uint64_t& state, std::string& out) {
  if (kind == Kind::Mixed && col % 2 == 0) {
    out += 'r';
    out += std::to_string(row);
    out += 'c';
    out += std::to_string(col);
  } else if (kind == Kind::Table || kind == Kind::Mixed) {
    out += std::to_string(next(state) % 10'000'000);
  } else if (kind == Kind::Decimals) {
    const std::uint64_t v = next(state);
    if (v & 1) out += '-';
    out += std::to_string((v >> 1) % 100'000);
    out += '.';
    const std::string frac = std::to_string(10'000 + (v >> 20) % 10'000);
    out.append(frac, 1, 4);
  } else {
    out += static_cast<char>('a' + next(state) % 26);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) return usage();
  const std::string name = argv[1];
  const std::string style = argc >= 6 ? argv[5] : "crlf";
  if (style != "crlf" && style != "lf" && style != "quoted" && style != "quoted-crlf") {
    return usage();
  }
  const std::string sep = argc == 7 ? argv[6] : "comma";
  const char separator = sep == "comma"       ? ','
                         : sep == "semicolon" ? ';'
                         : sep == "tab"       ? '\t'
                         : sep == "pipe"      ? '|'
                                              : 0;
  if (separator == 0) return usage();
  const bool quoted = style.starts_with("quoted");
  const char* lineEnd = style.ends_with("crlf") ? "\r\n" : "\n";
  Kind kind;
  if (name == "table") {
    kind = Kind::Table;
  } else if (name == "decimals") {
    kind = Kind::Decimals;
  } else if (name == "mixed") {
    kind = Kind::Mixed;
  } else if (name == "chars") {
    kind = Kind::Chars;
  } else if (name == "column") {
    kind = Kind::Column;
  } else {
    return usage();
  }
  if (kind == Kind::Column && argc >= 6) return usage();
  const long rows = std::atol(argv[2]);
  const long cols = std::atol(argv[3]);
  std::FILE* f = std::fopen(argv[4], "wb");
  if (!f) {
    std::perror(argv[4]);
    return 1;
  }
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::string out;
  bool ok = true;
  for (long r = 0; r < rows && ok; ++r) {
    if (kind == Kind::Column) {
      for (long i = 0; i < cols; ++i) out += static_cast<char>('0' + next(state) % 10);
    } else {
      for (long c = 0; c < cols; ++c) {
        if (c) out += separator;
        if (quoted) out += '"';
        cell(kind, r, c, state, out);
        if (quoted) out += '"';
      }
    }
    out += lineEnd;
    if (out.size() >= (1 << 20)) {
      ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
      out.clear();
    }
  }
  if (!ok || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::perror(argv[4]);
    return 1;
  }
  return 0;
}
