#include "csv/SeparatorRule.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

constexpr char kCtrlZByte = 26;

// How one candidate splits the lines.
struct Split {
  std::size_t lines = 0;   // Lines counted.
  std::size_t width = 1;   // The number of fields most of them have (the larger on a tie).
  std::size_t differ = 0;  // Lines with another number of fields.

  bool Consistent() const { return lines > 0 && differ == 0 && width > 1; }
  bool Nearly() const { return lines > 0 && width > 1 && differ * 10 <= lines; }
};

Split split(std::string_view head, bool whole, char separator) {
  std::vector<std::size_t> counts;
  const std::size_t n = head.size();
  std::size_t fields = 1;
  bool empty = true;  // Nothing of the line seen yet.
  std::size_t i = 0;
  while (i < n) {
    // A field starts at i.
    if (head[i] == '"') {
      empty = false;
      for (++i; i < n; ++i) {
        if (head[i] != '"') continue;
        if (i + 1 < n && head[i + 1] == '"') {
          ++i;
          continue;
        }
        ++i;
        break;
      }
    }
    while (i < n && head[i] != separator && head[i] != '\r' && head[i] != '\n') {
      empty = false;
      ++i;
    }
    if (i == n) break;
    if (head[i] == separator) {
      ++fields;
      empty = false;
      ++i;
      continue;
    }
    if (!empty) counts.push_back(fields);
    if (head[i] == '\r' && i + 1 < n && head[i + 1] == '\n') ++i;
    ++i;
    fields = 1;
    empty = true;
  }
  if (!empty && (whole || counts.empty())) counts.push_back(fields);
  Split s;
  s.lines = counts.size();
  std::map<std::size_t, std::size_t> seen;
  std::size_t most = 0;
  for (const std::size_t c : counts) {
    const std::size_t k = ++seen[c];
    if (k > most || (k == most && c > s.width)) {
      most = k;
      s.width = c;
    }
  }
  s.differ = s.lines - most;
  return s;
}

}  // namespace

char DecideSeparator(std::string_view head, bool whole) {
  // A Ctrl-Z ends the text of the oldest format; what follows it is no table.
  if (const auto z = head.find(kCtrlZByte); z != std::string_view::npos) {
    head = head.substr(0, z);
    whole = true;
  }
  // The others only where such a byte appears: most files have none.
  if (head.find_first_of(std::string_view(kSeparators + 1, sizeof kSeparators - 1)) ==
      std::string_view::npos) {
    return ',';
  }
  Split splits[sizeof kSeparators];
  for (std::size_t k = 0; k < sizeof kSeparators; ++k) {
    splits[k] = split(head, whole, kSeparators[k]);
  }
  if (splits[0].Consistent()) return ',';
  for (std::size_t k = 1; k < sizeof kSeparators; ++k) {
    if (splits[k].Consistent()) return kSeparators[k];
  }
  if (splits[0].Nearly()) return ',';
  std::size_t best = 0;
  for (std::size_t k = 1; k < sizeof kSeparators; ++k) {
    if (!splits[k].Nearly()) continue;
    const Split& b = splits[best];
    // Fewer lines that differ, as a share of the lines counted.
    if (best == 0 || splits[k].differ * b.lines < b.differ * splits[k].lines) best = k;
  }
  return kSeparators[best];
}
