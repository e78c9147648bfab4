// A note in the state folder, kept while a file is rewritten in place, that says where its
// old bytes are and what the save has written so far: if the process ends without a chance
// to put them back (killed, the power gone), the next start of either program does it, but
// only to a file still as the save left it (see InterruptedSaves.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/SaveNote.h"
#include "platform/StreamHash.h"

class OwnFolder;

class UnfinishedSaveNote {
 public:
  // `longestWrite`: the most bytes one write to the target may put.
  explicit UnfinishedSaveNote(std::size_t longestWrite);
  ~UnfinishedSaveNote();
  UnfinishedSaveNote(const UnfinishedSaveNote&) = delete;
  UnfinishedSaveNote& operator=(const UnfinishedSaveNote&) = delete;

  // Writes the note for `target` (open at targetFd), whose old bytes are about to be copied
  // to `backup` (open at backupFd), and holds it locked while this process lives. Without
  // a state folder of this user's own there is no note, and nothing fails.
  void Write(const std::string& target, int targetFd, const std::string& backup,
             int backupFd) noexcept;
  // The copy is whole, and flushed: the target may be written.
  void BackupMade(int backupFd) noexcept;
  // Before `size` bytes go to the target after those written so far: the note learns
  // where the write may stop and what the target holds at each such place.
  void Expect(const char* data, std::size_t size) noexcept;
  // After: the first `size` of them went there.
  void Wrote(const char* data, std::size_t size) noexcept;
  // Before the target is cut after the bytes written.
  void ExpectCut() noexcept;
  // The save ended, one way or the other: the note goes.
  void Remove() noexcept;

 private:
  void Update() noexcept;

  std::size_t slots_;
  SaveNote note_;
  StreamHash written_;   // Of the new bytes written so far.
  StreamHash expected_;  // Of those and the bytes of the write under way.
  std::unique_ptr<OwnFolder> folder_;
  std::string name_;
  int fd_ = -1;
};
