// A note beside the settings file, kept while a file is rewritten in place, that says where
// its old bytes are: if the process ends without a chance to put them back (killed, the
// power gone), the next start of either program does it.
#pragma once

#include <string>
#include <vector>

class UnfinishedSaveNote {
 public:
  UnfinishedSaveNote() = default;
  ~UnfinishedSaveNote() { Remove(); }
  UnfinishedSaveNote(const UnfinishedSaveNote&) = delete;
  UnfinishedSaveNote& operator=(const UnfinishedSaveNote&) = delete;

  // Writes the note for `target`, whose old bytes are in `backup`, and holds it locked while
  // this process lives. Without a settings folder there is no note, and nothing fails.
  void Write(const std::string& target, const std::string& backup) noexcept;
  // The save ended, one way or the other: the note goes.
  void Remove() noexcept;

 private:
  std::string path_;
  int fd_ = -1;
};

// Looks for notes of saves that never ended and puts each file's old bytes back; gives a
// sentence for each one found, saying what was done or where the old bytes are.
std::vector<std::string> FinishInterruptedSaves();
