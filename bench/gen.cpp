// Writes the deterministic test tables the benchmarks use, CR LF line ends.
//   csvrotate-gen table ROWS COLS OUT     short whole numbers (up to seven digits)
//   csvrotate-gen decimals ROWS COLS OUT  decimals such as -1234.5678
//   csvrotate-gen chars ROWS COLS OUT     one-character cells
//   csvrotate-gen column LINES WIDTH OUT  one column of WIDTH-digit cells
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
  std::fputs("usage: csvrotate-gen table|decimals|chars ROWS COLS OUT | column LINES WIDTH OUT\n",
             stderr);
  return 2;
}

enum class Kind { Table, Decimals, Chars, Column };

void cell(Kind kind, std::uint64_t& state, std::string& out) {
  if (kind == Kind::Table) {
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
  if (argc != 5) return usage();
  const std::string name = argv[1];
  Kind kind;
  if (name == "table") {
    kind = Kind::Table;
  } else if (name == "decimals") {
    kind = Kind::Decimals;
  } else if (name == "chars") {
    kind = Kind::Chars;
  } else if (name == "column") {
    kind = Kind::Column;
  } else {
    return usage();
  }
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
        if (c) out += ',';
        cell(kind, state, out);
      }
    }
    out += "\r\n";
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
