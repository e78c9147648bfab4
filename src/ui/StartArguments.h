// What the window was started with: a file to open, or a word for the shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct StartArguments {
  enum class Action { Run, Help, Version, UsageError };
  Action action = Action::Run;
  std::optional<std::string> file;  // Opened at start as Load would open it.
  std::string error;                // What was wrong, for UsageError.
};

// Reads the arguments after the program's name (Qt's own already taken out).
StartArguments ParseStartArguments(const std::vector<std::string>& args);

inline constexpr const char* kStartUsage =
    "Usage: csvrotate [FILE]\n"
    "       csvrotate --help | --version\n"
    "Opens the window, and FILE in it as Load would.\n";
