/*
 * Turns a SaveNote into NUL-terminated text fields and back: a magic line, the two paths, 13
 * decimal numbers of 20 digits each, then markSlots marks of 16 hex digits each. Fixed widths make
 * the size depend only on the path lengths and markSlots. Decode rejects anything whose magic,
 * field count, ranges, flags or mark count do not fit, and requires exactly one mark per entry of
 * Stops().
 */
#include "platform/SaveNote.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kMagic = "csvrotate unfinished save 2";
constexpr std::size_t kNumbers = 13;

std::string fixedNumber(std::uint64_t value) {
  char text[24];
  // Twenty digits hold the largest 64-bit value, so every number takes the same width whatever its
  // value.
  std::snprintf(text, sizeof text, "%020llu", static_cast<unsigned long long>(value));
  return text;
}

std::string fixedHex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

bool parseNumber(const std::string& text, int base, std::uint64_t& value) {
  // strtoull would accept leading blanks and a sign, so those are rejected separately, and the end
  // must be the last character.
  if (text.empty() || text.size() > 20) return false;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, base);
  return end == text.c_str() + text.size() && text.find_first_of("+- ") == std::string::npos;
}

}  // namespace

std::vector<std::uint64_t> SaveNote::Stops() const {
  std::vector<std::uint64_t> stops{Written};
  // Without a step, or with PageSize 0, Written is the only stop.
  if (StepBytes == 0 || PageSize == 0) return stops;
  const std::uint64_t end = Written + StepBytes;
  // The loop starts at the first page multiple after Written. For Written 5000, StepBytes 10000
  // and PageSize 4096, the stops are 5000, 8192, 12288 and 15000.
  for (std::uint64_t at = (Written / PageSize + 1) * PageSize; at < end; at += PageSize) {
    stops.push_back(at);
  }
  stops.push_back(end);
  return stops;
}

std::string SaveNote::Encode(std::size_t markSlots) const {
  std::string bytes = std::string(kMagic) + '\0' + Target + '\0' + Backup + '\0';
  for (const std::uint64_t number :
       {TargetDevice, TargetInode, BackupDevice, BackupInode, std::uint64_t{BackupWhole},
        BackupSize, static_cast<std::uint64_t>(BackupModified),
        static_cast<std::uint64_t>(BackupChanged), Written, StepBytes, PageSize,
        std::uint64_t{Cutting}, std::uint64_t{Marks.size()}}) {
    bytes += fixedNumber(number) + '\0';
  }
  for (std::size_t i = 0; i < markSlots; ++i) {
    // Unused slots are filled with zero marks so the encoded size depends on markSlots and not on
    // Marks.size().
    bytes += fixedHex(i < Marks.size() ? Marks[i] : 0) + '\0';
  }
  return bytes;
}

std::optional<SaveNote> SaveNote::Decode(const std::string& bytes) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto end = bytes.find('\0', at);
    // Every field must end in a NUL, so bytes ending in an unterminated field are rejected.
    if (end == std::string::npos) return std::nullopt;
    fields.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 3 + kNumbers || fields[0] != kMagic) return std::nullopt;
  SaveNote note;
  note.Target = fields[1];
  note.Backup = fields[2];
  std::uint64_t n[kNumbers];
  for (std::size_t i = 0; i < kNumbers; ++i) {
    if (!parseNumber(fields[3 + i], 10, n[i])) return std::nullopt;
  }
  note.TargetDevice = n[0];
  note.TargetInode = n[1];
  note.BackupDevice = n[2];
  note.BackupInode = n[3];
  note.BackupWhole = n[4] != 0;
  note.BackupSize = n[5];
  note.BackupModified = static_cast<std::int64_t>(n[6]);
  note.BackupChanged = static_cast<std::int64_t>(n[7]);
  note.Written = n[8];
  note.StepBytes = n[9];
  note.PageSize = n[10];
  note.Cutting = n[11] != 0;
  const std::size_t slots = fields.size() - 3 - kNumbers;
  // The limits of 2^62-1 keep Written + StepBytes from overflowing in Stops(). Stops() yields at
  // most StepBytes / PageSize + 3 places, so requiring that many slots bounds the loop by the
  // fields actually present. PageSize 0 is refused before it is divided by.
  if (n[4] > 1 || n[11] > 1 || n[12] > slots || note.PageSize == 0 || note.Written > (~0ull >> 2) ||
      note.StepBytes > (~0ull >> 2) || note.StepBytes / note.PageSize + 3 > slots ||
      note.Target.empty() || note.Backup.empty()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < n[12]; ++i) {
    std::uint64_t mark = 0;
    if (!parseNumber(fields[3 + kNumbers + i], 16, mark)) return std::nullopt;
    note.Marks.push_back(mark);
  }
  // A note is accepted only with exactly one mark for each stop.
  if (note.Marks.size() != note.Stops().size()) return std::nullopt;
  return note;
}
