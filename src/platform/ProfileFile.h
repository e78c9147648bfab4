// ProfileFile: one INI file, read once and written back once, with private-profile rules.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A write that did not reach the file: "Unable to write to <name>".
class EProfileWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sections and keys match without regard to case; the first section of a name is the one
// read and written. A read value loses its surrounding blanks and one pair of enclosing
// quotes and is cut to 2047 characters. Writes are kept until Save, which changes each key
// in place or appends it at the end of its section, keeps every other line byte for byte
// and replaces the file in one go (creating it and its folder when missing).
class ProfileFile {
 public:
  static constexpr std::size_t kMaxValue = 2047;

  explicit ProfileFile(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  // Reads the file. One that is missing, or is no plain file, or cannot be read reads as
  // empty; a file that is there but unreadable is never replaced.
  void Load();

  // nullopt when the section or the key is missing.
  std::optional<std::string> Read(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
  // Decimal, or hexadecimal after "0x"; anything else counts as missing.
  int ReadInteger(const std::string& section, const std::string& key, int fallback) const;

  // A value holding a line break is not written: the key keeps what it holds.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  // Writes the file with every key written since Load; EProfileWriteError on failure.
  void Save();

  // The integer rule on its own, for values read some other way.
  static std::optional<int> ParseInteger(const std::string& text);

 private:
  struct Entry {
    std::string section;
    std::string key;
    std::string value;
  };

  // Where the first section of a name lies in bytes_, after its header line.
  struct Body {
    std::string section;
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::string_view SectionBody(const std::string& section) const;

  std::string path_;
  std::string bytes_;
  mutable std::optional<Body> body_;
  bool unreadable_ = false;
  std::vector<Entry> written_;
};
