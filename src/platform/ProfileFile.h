// ProfileFile: one INI file read and written key by key, with private-profile rules.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

// A write that did not reach the file: "Unable to write to <name>".
class EProfileWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sections and keys match without regard to case. A read value loses its surrounding
// blanks and one pair of enclosing quotes and is cut to 2047 characters. A write changes
// the key in place or appends it at the end of its section, keeps every other line and
// creates the file (and its folder) when missing.
class ProfileFile {
 public:
  static constexpr std::size_t kMaxValue = 2047;

  explicit ProfileFile(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  // nullopt when the file, the section or the key is missing.
  std::optional<std::string> Read(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
  // Decimal, or hexadecimal after "0x"; anything else counts as missing.
  int ReadInteger(const std::string& section, const std::string& key, int fallback) const;
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

  // The integer rule on its own, for values read some other way.
  static std::optional<int> ParseInteger(const std::string& text);

 private:
  std::string path_;
};
