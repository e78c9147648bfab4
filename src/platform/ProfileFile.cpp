#include "platform/ProfileFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/FileIO.h"

namespace {

std::string_view trimBlanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

struct Parsed {
  std::vector<std::string> lines;
  std::string_view eol = "\r\n";
  bool exists = false;
};

Parsed load(const std::string& path) {
  Parsed p;
  std::ifstream in(path, std::ios::binary);
  if (!in) return p;
  p.exists = true;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.find("\r\n") == std::string::npos && bytes.find('\n') != std::string::npos) {
    p.eol = "\n";
  }
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    p.lines.push_back(std::move(line));
    start = end + 1;
  }
  return p;
}

// The section name of a "[name]" line.
std::optional<std::string_view> sectionOf(std::string_view line) {
  line = trimBlanks(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  const auto close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trimBlanks(line.substr(1, close - 1));
}

std::optional<std::string_view> keyOf(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trimBlanks(line.substr(0, eq));
}

void makeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace

std::optional<std::string> ProfileFile::Read(const std::string& section,
                                             const std::string& key) const {
  const Parsed p = load(path_);
  bool inSection = false;
  for (const std::string& line : p.lines) {
    if (const auto name = sectionOf(line)) {
      inSection = sameName(*name, section);
      continue;
    }
    const auto k = inSection ? keyOf(line) : std::nullopt;
    if (!k || !sameName(*k, key)) continue;
    std::string_view value = trimBlanks(std::string_view(line).substr(line.find('=') + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value.substr(0, kMaxValue));
  }
  return std::nullopt;
}

std::string ProfileFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& fallback) const {
  return Read(section, key).value_or(fallback);
}

std::optional<int> ProfileFile::ParseInteger(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* begin = text.c_str() + (hex ? 2 : 0);
  if (*begin == '\0' || std::isspace(static_cast<unsigned char>(*begin))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value =
      hex ? static_cast<long long>(std::strtoull(begin, &end, 16)) : std::strtoll(begin, &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  if (hex && value >= 0 && value <= 0xFFFFFFFFLL)
    return static_cast<int>(static_cast<unsigned>(value));
  if (value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

int ProfileFile::ReadInteger(const std::string& section, const std::string& key,
                             int fallback) const {
  const auto text = Read(section, key);
  if (!text) return fallback;
  return ParseInteger(*text).value_or(fallback);
}

void ProfileFile::WriteString(const std::string& section, const std::string& key,
                              const std::string& value) {
  Parsed p = load(path_);
  const std::string entry = key + "=" + value;
  bool inSection = false;
  std::optional<std::size_t> sectionEnd;  // Index after the section's last entry.
  bool written = false;
  for (std::size_t i = 0; i < p.lines.size() && !written; ++i) {
    if (const auto name = sectionOf(p.lines[i])) {
      if (inSection) break;
      inSection = sameName(*name, section);
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    const auto k = keyOf(p.lines[i]);
    if (k && sameName(*k, key)) {
      p.lines[i] = entry;
      written = true;
    } else if (!trimBlanks(p.lines[i]).empty()) {
      sectionEnd = i + 1;
    }
  }
  if (!written) {
    if (sectionEnd) {
      p.lines.insert(p.lines.begin() + static_cast<std::ptrdiff_t>(*sectionEnd), entry);
    } else {
      p.lines.push_back("[" + section + "]");
      p.lines.push_back(entry);
    }
  }
  std::string bytes;
  for (const std::string& line : p.lines) {
    bytes.append(line);
    bytes.append(p.eol);
  }
  try {
    makeFolders(path_);
    OutputFile out(path_);
    out.Write(bytes.data(), bytes.size());
    out.Commit(false);  // Settings are rewritten key by key; a crash costs a placement.
  } catch (const EInOutError&) {
    throw EProfileWriteError("Unable to write to " + path_);
  }
}
