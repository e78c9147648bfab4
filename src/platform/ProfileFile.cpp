/*
 * Reads an INI file whole into bytes_ with Load, answers reads by scanning its lines, and sends
 * writes through written_ until Save. SectionBody caches in body_ the byte range of the last
 * section asked for, so repeated reads of one section scan the file once. Save rebuilds the text
 * from bytes_: it rewrites matching key lines in place and inserts missing keys after the last
 * non-blank line of their section or under new headers at the end. It then writes the result
 * through OutputFile and adopts it as the new bytes_. Load should come first, and Save refuses a
 * file that Load could not read.
 */
#include "platform/ProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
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
  // Case is folded byte by byte with std::tolower; the unsigned char casts keep bytes above 127
  // valid arguments.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

constexpr mode_t kReadBits = S_IRUSR | S_IRGRP | S_IROTH;

// One line of the file: its text without the line end, and all of it with the line end.
struct Line {
  std::string_view text;
  std::string_view whole;
};

// Calls f for each line until f returns false.
template <typename F>
void forEachLine(std::string_view bytes, F&& f) {
  while (!bytes.empty()) {
    const auto lf = bytes.find('\n');
    // A line's whole span includes its '\n', and a last line without one takes the rest. For
    // "a=1\r\nb", the first Line is text "a=1" and whole "a=1\r\n" (5 bytes), and the second is
    // text "b" and whole "b".
    const std::size_t size = lf == std::string_view::npos ? bytes.size() : lf + 1;
    std::string_view text = bytes.substr(0, lf == std::string_view::npos ? size : lf);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (!f(Line{text, bytes.substr(0, size)})) return;
    bytes.remove_prefix(size);
  }
}

// The section name of a "[name]" line.
std::optional<std::string_view> sectionOf(std::string_view line) {
  line = trimBlanks(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  const auto close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // Text after ']' is ignored, so "[ Main ] x" names "Main", while "[Main" has no ']' and is no
  // header.
  return trimBlanks(line.substr(1, close - 1));
}

std::optional<std::string_view> keyOf(std::string_view line) {
  // The first '=' splits the line, so "a=b=c" has key "a" and value "b=c".
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trimBlanks(line.substr(0, eq));
}

void makeFolders(const std::string& path) {
  // Starting at 1 skips the leading '/' of an absolute path; each parent is made with mode 0700,
  // and the results are not checked here.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace

void ProfileFile::Load() {
  bytes_.clear();
  body_.reset();
  unreadable_ = false;
  // Never blocks: a FIFO or a device is simply not a settings file.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A missing file, or a path through a non-folder, reads as empty and may be created by Save;
    // any other open failure marks the file unreadable so Save refuses it.
    unreadable_ = errno != ENOENT && errno != ENOTDIR;
    return;
  }
  struct stat st {};
  // A file with no read bit at all counts as unreadable even when the open succeeded.
  unreadable_ = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & kReadBits);
  try {
    // What the file held when opened; a file that keeps growing still ends.
    std::size_t size = unreadable_ ? 0 : static_cast<std::size_t>(st.st_size);
    bytes_.resize(size);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(fd, bytes_.data() + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) unreadable_ = true;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    bytes_.resize(unreadable_ ? 0 : done);
  } catch (const std::bad_alloc&) {
    unreadable_ = true;
    std::string().swap(bytes_);
  }
  ::close(fd);
}

std::string_view ProfileFile::SectionBody(const std::string& section) const {
  // The cache is reused only when the same section, ignoring case, was asked for last.
  if (!body_ || !sameName(body_->section, section)) {
    std::size_t begin = std::string::npos;
    std::size_t end = bytes_.size();
    std::size_t at = 0;
    forEachLine(bytes_, [&](const Line& line) {
      at += line.whole.size();
      const auto name = sectionOf(line.text);
      if (!name) return true;
      // begin lies just after the first matching header and end at the start of the next header
      // line. For "[a]\nx=1\n[b]\n" and section "a", begin is 4 and end is 8.
      if (begin != std::string::npos) {
        end = at - line.whole.size();
        return false;
      }
      if (sameName(*name, section)) begin = at;
      return true;
    });
    // A missing section gives the empty range 0..0, so every key in it reads as missing.
    if (begin == std::string::npos) begin = end = 0;
    body_ = Body{section, begin, end};
  }
  return std::string_view(bytes_).substr(body_->begin, body_->end - body_->begin);
}

std::optional<std::string> ProfileFile::Read(const std::string& section,
                                             const std::string& key) const {
  std::optional<std::string> result;
  // Lines without '=' are skipped, and the first matching key in the first section of the name
  // wins.
  forEachLine(SectionBody(section), [&](const Line& line) {
    const auto k = keyOf(line.text);
    if (!k || !sameName(*k, key)) return true;
    std::string_view value = trimBlanks(line.text.substr(line.text.find('=') + 1));
    // Quotes are stripped only when both ends carry the same kind: 'x' gives x, while "x' stays as
    // written, and a lone quote character is kept.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    result = std::string(value.substr(0, kMaxValue));
    return false;
  });
  return result;
}

std::string ProfileFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& fallback) const {
  return Read(section, key).value_or(fallback);
}

std::optional<int> ProfileFile::ParseInteger(const std::string& text) {
  // "0x" alone is not treated as hex; it goes to the decimal parse, stops at 'x' and is rejected.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* begin = text.c_str() + (hex ? 2 : 0);
  const auto first = static_cast<unsigned char>(*begin);
  // strtoll would skip leading blanks, so they are rejected here; in hex a sign is rejected
  // because it is not a hex digit.
  if (first == '\0' || std::isspace(first) || (hex && !std::isxdigit(first))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value =
      hex ? static_cast<long long>(std::strtoull(begin, &end, 16)) : std::strtoll(begin, &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  // Hex values up to 32 bits are taken as an unsigned int's bits: "0xFFFFFFFF" gives -1 and
  // "0x80000000" gives INT_MIN.
  if (hex && value >= 0 && value <= 0xFFFFFFFFLL)
    return static_cast<int>(static_cast<unsigned>(value));
  // strtoll checks only the long long range, so decimal values outside int are rejected here.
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
  // A line break would cut the value short and start a line of its own.
  if (value.find_first_of("\r\n") != std::string::npos) return;
  // A repeated write to the same section and key, ignoring case, replaces the value and keeps the
  // spelling of the first write.
  for (Entry& e : written_) {
    if (sameName(e.section, section) && sameName(e.key, key)) {
      e.value = value;
      return;
    }
  }
  written_.push_back({section, key, value});
}

void ProfileFile::Save() {
  // Replacing a file that could not be read would lose whatever it holds.
  if (unreadable_) throw EProfileWriteError("Unable to write to " + path_);
  // "\n" is chosen only when the file has line feeds and no "\r\n"; an empty file, or one that
  // uses "\r\n", gets "\r\n".
  const std::string_view eol =
      bytes_.find("\r\n") == std::string::npos && bytes_.find('\n') != std::string::npos ? "\n"
                                                                                         : "\r\n";
  std::vector<bool> placed(written_.size(), false);
  // sectionMet lets only the first header of a name open a section for writing; later headers of
  // that name find every entry already met and pass through unchanged.
  std::vector<bool> sectionMet(written_.size(), false);
  // Inserts at `at` the entries of the section that found no line of their own.
  const auto placeRest = [&](std::string& out, std::string_view section, std::size_t at) {
    std::string rest;
    for (std::size_t i = 0; i < written_.size(); ++i) {
      if (placed[i] || !sameName(written_[i].section, section)) continue;
      rest.append(written_[i].key).append("=").append(written_[i].value).append(eol);
      placed[i] = true;
    }
    if (rest.empty()) return;
    // Text ending without a line break gets one first, so the first new key does not join the last
    // line.
    if (at > 0 && out[at - 1] != '\n') rest.insert(0, eol);
    out.insert(at, rest);
  };

  std::string out;
  out.reserve(bytes_.size() + 1024);
  std::optional<std::string_view> open;  // The first section of a name that is written to.
  std::size_t endOfEntries = 0;          // Where that section's new keys go.
  forEachLine(bytes_, [&](const Line& line) {
    if (const auto name = sectionOf(line.text)) {
      // Leaving a section that takes writes inserts its unplaced keys at endOfEntries, ahead of
      // any trailing blank lines.
      if (open) placeRest(out, *open, endOfEntries);
      open.reset();
      for (std::size_t i = 0; i < written_.size(); ++i) {
        if (sectionMet[i] || !sameName(written_[i].section, *name)) continue;
        sectionMet[i] = true;
        open = *name;
      }
      out.append(line.whole);
      endOfEntries = out.size();
      return true;
    }
    const auto key = open ? keyOf(line.text) : std::nullopt;
    std::size_t i = 0;
    // Finds an unplaced entry for this section and key. Because placed entries are skipped, only
    // the first line of a repeated key is rewritten and later copies are kept byte for byte.
    while (
        key && i < written_.size() &&
        (placed[i] || !sameName(written_[i].section, *open) || !sameName(written_[i].key, *key))) {
      ++i;
    }
    if (key && i < written_.size()) {
      out.append(written_[i].key).append("=").append(written_[i].value);
      out.append(line.whole.substr(line.text.size()));  // The line keeps its own ending.
      placed[i] = true;
    } else {
      out.append(line.whole);
    }
    // Blank lines do not move endOfEntries. For "[a]\nx=1\n\n[b]" with a/y written, "y=…" goes
    // right after "x=1\n" and the blank line stays before "[b]".
    if (open && !trimBlanks(line.text).empty()) endOfEntries = out.size();
    return true;
  });
  if (open) placeRest(out, *open, endOfEntries);
  // Entries whose section never appeared get a new header at the end. placeRest then takes every
  // entry of that section, so each header is written once.
  for (std::size_t i = 0; i < written_.size(); ++i) {
    if (placed[i]) continue;
    if (!out.empty() && out.back() != '\n') out.append(eol);
    out.append("[").append(written_[i].section).append("]").append(eol);
    placeRest(out, written_[i].section, out.size());
  }

  try {
    makeFolders(path_);
    OutputFile file(path_);
    file.Write(out.data(), out.size());
    file.Commit();
  } catch (const EInOutError&) {
    throw EProfileWriteError("Unable to write to " + path_);
  }
  // Only after a successful write are the new text adopted and pending writes dropped. On failure
  // bytes_ and written_ stay as they were, so Save can be called again.
  bytes_ = std::move(out);
  body_.reset();
  written_.clear();
}
