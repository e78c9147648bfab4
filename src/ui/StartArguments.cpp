/*
 * Reads the arguments in order; help, version, an unknown option or a second file name decides the
 * result at once, otherwise Run with the file if one was named.
 */
#include "ui/StartArguments.h"

StartArguments ParseStartArguments(const std::vector<std::string>& args) {
  StartArguments result;
  bool options = true;
  for (const std::string& arg : args) {
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      return {StartArguments::Action::Help, std::nullopt, {}};
    } else if (options && arg == "--version") {
      return {StartArguments::Action::Version, std::nullopt, {}};
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return {StartArguments::Action::UsageError, std::nullopt, "unknown option '" + arg + "'"};
    } else if (result.file) {
      return {StartArguments::Action::UsageError, std::nullopt, "only one file can be opened"};
    } else {
      result.file = arg;
    }
  }
  return result;
}
