// The window's guards against losing work to other programs and to its own end: the check
// of the table's own file before a save, and the recovery files.
#include <QFile>
#include <cstdio>

#include "platform/Dialogs.h"
#include "platform/InterruptedSaves.h"
#include "ui/MainForm.h"

namespace {

std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void TForm1::RememberOwnFile(const std::string& FileName, std::optional<FileIdentity> identity) {
  ownFile_ = FileName;
  ownIdentity_ = identity;
}

bool TForm1::MayReplace(const std::string& FileName) {
  const auto now = IdentityOf(FileName);
  // Only a plain file holds work of others that a save could lose; one gone holds none.
  if (ownFile_.empty() || !now || !now->Regular) return true;
  const bool sameFile =
      ownIdentity_ && now->Device == ownIdentity_->Device && now->Inode == ownIdentity_->Inode;
  if ((FileName != ownFile_ && !sameFile) || now == ownIdentity_) return true;
  return MessageDlgDefaultNo(baseName(FileName) +
                                 " was changed by another program since it was loaded. "
                                 "Replace it with this table?",
                             TMsgDlgType::mtWarning) == mrYes;
}

void TForm1::KeepUnsavedTable() {
  if (loading_ || !sgData.Modified()) return;
  try {
    const RecoveredTable kept = WriteRecovery(sgData, ownFile_, ownIdentity_);
    std::fprintf(stderr, "csvrotate: the unsaved changes were kept in %s\n",
                 PrintableName(kept.Table).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "csvrotate: the unsaved changes could not be kept: %s\n",
                 PrintableName(e.what()).c_str());
  }
}

void TForm1::OfferRecovery() {
  // Old bytes go over a file another program may have written since only when the user
  // says so.
  auto told = FinishInterruptedSaves([](const std::string& question) {
    return MessageDlgDefaultNo(question, TMsgDlgType::mtWarning) == mrYes;
  });
  const auto tables = FindRecoveredTables(&told);
  for (const std::string& sentence : told) {
    MessageDlg(sentence, TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK);
  }
  for (const RecoveredTable& table : tables) {
    if (MessageDlg(RecoveryQuestion(table), TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbYesNo) ==
        mrYes) {
      OpenRecovered(table);
      return;
    }
    DeleteRecovery(table);
  }
}

void TForm1::OpenRecovered(const RecoveredTable& table) {
  bool loaded = false;
  ReadRecovery(table, [&](const std::string& name) {
    try {
      LoadFile(name);
    } catch (...) {
      // Part of it: the table stays the recovery file's, as a part of any file does.
      RememberOwnFile(table.Table, IdentityOf(table.Table));
      ShowTableFile();
      throw;
    }
    loaded = ownFile_ == name;  // Not when the load was cancelled.
  });
  if (!loaded) return;  // The recovery file stays for the next start.
  // A changed table of its original file, whose Save goes there.
  sgData.SetModified(true);
  RememberOwnFile(table.Original, table.OriginalIdentity);
  partialLines_ = 0;
  ShowTableFile();
  if (!table.Original.empty()) sdFiles.FileName = table.Original;
  DeleteRecovery(table);
}
