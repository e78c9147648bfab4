// The user's folders for settings and for state kept between runs, by the XDG rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// $XDG_CONFIG_HOME, else ~/.config; nullopt without a home. A relative value is ignored.
std::optional<std::string> ConfigFolder();
// $XDG_STATE_HOME/csvrotate, else ~/.local/state/csvrotate; nullopt without a home.
std::optional<std::string> StateFolder();
// Makes a folder and the ones above it that are missing, for this user only; 0 or the error,
// EPERM when the folder is there but is not this user's own (see OwnFolder.h).
int MakeFolders(const std::string& path);
// Names in a folder that start with `prefix`; none when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder, std::string_view prefix);
