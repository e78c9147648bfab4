// Writes the deterministic test tables the benchmarks use.
//   csvrotate-gen table ROWS COLS OUT   short fields, CR LF line ends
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
  std::fputs("usage: csvrotate-gen table ROWS COLS OUT | column LINES WIDTH OUT\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::string out;
  const std::string kind = argv[1];
  const char* path = nullptr;
  if (kind == "table" && argc == 5) {
    const long rows = std::atol(argv[2]);
    const long cols = std::atol(argv[3]);
    path = argv[4];
    for (long r = 0; r < rows; ++r) {
      for (long c = 0; c < cols; ++c) {
        if (c) out += ',';
        out += std::to_string(next(state) % 10'000'000);  // Up to seven digits.
      }
      out += "\r\n";
    }
  } else if (kind == "column" && argc == 5) {
    const long lines = std::atol(argv[2]);
    const long width = std::atol(argv[3]);
    path = argv[4];
    out.reserve(static_cast<std::size_t>(lines * (width + 2)));
    for (long l = 0; l < lines; ++l) {
      for (long i = 0; i < width; ++i) out += static_cast<char>('0' + next(state) % 10);
      out += "\r\n";
    }
  } else {
    return usage();
  }
  std::FILE* f = std::fopen(path, "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::perror(path);
    return 1;
  }
  return 0;
}
