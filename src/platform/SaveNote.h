// What a note of an unfinished in-place save holds, and its bytes: enough to put the old
// bytes back, and to tell the target as the save left it from a target changed since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The names of the notes in the state folder start so.
inline constexpr const char* kSaveNotePrefix = "unfinished-save-";

struct SaveNote {
  std::string Target;  // Both absolute.
  std::string Backup;
  std::uint64_t TargetDevice = 0;
  std::uint64_t TargetInode = 0;
  // The copy of the old bytes, and once it is whole, its size and times: nothing writes it
  // afterwards. The target is not written before it is whole.
  std::uint64_t BackupDevice = 0;
  std::uint64_t BackupInode = 0;
  bool BackupWhole = false;
  std::uint64_t BackupSize = 0;
  std::int64_t BackupModified = 0;  // In nanoseconds since 1970, as are the others.
  std::int64_t BackupChanged = 0;
  // The write under way: the target holds the new bytes up to Written and the old ones
  // after them, and the write puts StepBytes more. A write may stop short at any multiple
  // of PageSize, and nowhere else.
  std::uint64_t Written = 0;
  std::uint64_t StepBytes = 0;
  std::uint64_t PageSize = 4096;
  // The target is being cut to its Written new bytes.
  bool Cutting = false;
  // For each place in Stops(), the StreamHash of the new bytes before it.
  std::vector<std::uint64_t> Marks;

  // Where the target's new bytes may end: Written, each multiple of PageSize the step
  // passes, and the end of the step.
  std::vector<std::uint64_t> Stops() const;
  // The same size for every step of one save, given the same `markSlots`, so that the
  // note can be written over in one go.
  std::string Encode(std::size_t markSlots) const;
  static std::optional<SaveNote> Decode(const std::string& bytes);
};
