// A folder this user may trust with its own files (notes of unfinished saves, recovered
// tables, copies of old bytes): it belongs to the effective user and no one else may write
// it. Files in it are reached through its descriptor, so that a folder put in its place
// later is never used.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

// Whether a file or folder is this user's own: the effective user owns it and neither its
// group nor others may write it. A shared folder, sticky or not, is not.
bool IsOwn(const struct stat& st);

// The permission bits for a copy, made by this user, of a file whose bits are `original`'s:
// the reading the original allows (its group's only when the copy has the same group),
// and writing by this user alone.
mode_t CopyMode(const struct stat& original, const struct stat& copy);

// What to say of a file or folder that is not this user's own.
std::string NotOwnMessage(const std::string& path);

class OwnFolder {
 public:
  // Opens `path`; when `make` is set, makes it first where it is missing (and the folders
  // above it, for this user only).
  OwnFolder(const std::string& path, bool make);
  ~OwnFolder();
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }
  // Why it could not be opened: an OS error, or EPERM when it is not this user's own.
  int Error() const { return error_; }
  bool Foreign() const { return foreign_; }
  // The sentence for a folder that could not be opened.
  std::string Message() const;

  // A plain file in this folder opened without following a link, and only when it is this
  // user's own with a single name; -1 with errno set otherwise (EPERM: not its own).
  int OpenFile(const std::string& name, int flags) const;
  // Makes a new file, open for reading and writing: as open to others as `original` at
  // most (see CopyMode), or for this user alone without one; -1 with errno set.
  int MakeFile(const std::string& name, const struct stat* original = nullptr) const;
  // Makes a file for this user alone that has no name until Link() gives it one, so that
  // it is never seen unfinished; -1 with errno set (EOPNOTSUPP, EISDIR or EINVAL where
  // the system has no such files).
  int MakeUnnamedFile() const;
  // Names a file made by MakeUnnamedFile(); 0 or the error.
  int Link(int fd, const std::string& name) const;
  // Removes a name of the folder; harmless when it is gone.
  void Remove(const std::string& name) const;
  // The names in the folder that start with `prefix`.
  std::vector<std::string> Entries(std::string_view prefix) const;

 private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  bool foreign_ = false;
};
