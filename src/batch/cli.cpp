// csvrotate-cli: the window's table operations on files of any size, for shell pipelines.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "basegrid/FieldText.h"
#include "batch/BatchCommand.h"
#include "csv/SeparatorRule.h"
#include "platform/Dialogs.h"
#include "platform/FileIO.h"
#include "platform/InterruptedSaves.h"

namespace {

// Prefixes every message this program prints to standard error.
constexpr const char* kName = "csvrotate-cli";

// Printed through show(), so a closed standard output makes even --help exit with status 1.
const char* kUsage =
    "Usage: csvrotate-cli [OPTIONS] transpose IN OUT\n"
    "       csvrotate-cli [OPTIONS] copy IN OUT\n"
    "       csvrotate-cli --help | --version\n"
    "\n"
    "Commands:\n"
    "  transpose  write the table of IN to OUT with its rows turned into columns\n"
    "  copy       write the table of IN to OUT as the window saves it\n"
    "Both write OUT in the format IN was read in (with --output-separator's\n"
    "separator). A '-' as IN reads standard input; a '-' as OUT writes standard\n"
    "output. A named IN is read where the system keeps it and must not change until\n"
    "the command is done; a named OUT is replaced only once it is complete. An OUT\n"
    "naming an open descriptor (/dev/stdout, /dev/fd/N) is written through it, never\n"
    "replaced.\n"
    "\n"
    "Options:\n"
    "  --crlf         lines end at CR LF or CR, a lone LF is text; written CR LF\n"
    "  --lf           lines end at LF (a CR right before it belongs to the line end,\n"
    "                 a lone CR is text); written LF. Without --quotes, no quoting\n"
    "  --quotes       a field that starts with '\"' is quoted: its separators,\n"
    "                 quotes (doubled) and line breaks are text\n"
    "  --no-quotes    a '\"' is an ordinary character\n"
    "  --separator SEP\n"
    "                 IN's fields are separated by SEP: comma, semicolon, tab, pipe,\n"
    "                 or the character itself (, ; | or a tab)\n"
    "  --output-separator SEP\n"
    "                 OUT's fields are separated by SEP instead of IN's separator;\n"
    "                 OUT is then quoted: a field that holds SEP, a '\"' or a line\n"
    "                 break is written between quotes\n"
    "  --memory SIZE  memory for the table, 1G unless given; suffixes K, M and G.\n"
    "                 A table that needs more is read again in passes when IN is a\n"
    "                 named file; otherwise it streams through temporary files\n"
    "  --help         show this text\n"
    "  --version      show the program's version\n"
    "\n"
    "File format: one table row per line, fields separated by commas, semicolons,\n"
    "tabs or '|', no header. Unless forced, the format is decided from IN, as the\n"
    "window decides it:\n"
    "  - a UTF-8 byte-order mark at the start is kept apart from the first cell and\n"
    "    written back;\n"
    "  - the separator is the one that splits the lines of IN's first 64 KiB into\n"
    "    the same number of fields, more than one, outside quoted fields; a comma\n"
    "    wins whenever it does, and ties. Failing that, one that splits all but one\n"
    "    line in ten so (ragged tables), else a comma. A file without a semicolon,\n"
    "    tab or '|' is comma-separated (the README has the whole rule);\n"
    "  - a file with no CR outside quoted fields and at least one LF has LF lines;\n"
    "    any other has CR LF lines (a lone CR also ends a line, a lone LF is text);\n"
    "  - a file in which some field starts with '\"' and every such field is a\n"
    "    well-formed quoted field (RFC 4180) is read with quoting, as is one with no\n"
    "    such field that has LF lines or another separator than the comma; any\n"
    "    other is read without;\n"
    "  - whether the last line has a line end, and rows of fewer fields, are kept\n"
    "    (copy), and fields keep their bytes, quotes included.\n"
    "CR LF lines with commas and without quoting is the oldest format: there the\n"
    "input ends at the first Ctrl-Z byte and every written line, the last too, is\n"
    "as wide as the widest and ends with CR LF; unless that format is forced, bytes\n"
    "left after such a Ctrl-Z are told on standard error, as a warning. That format,\n"
    "--lf without --quotes, and the transpose of any table whose quotes pair up are\n"
    "streamed in bounded memory; every other table (a copy in another format, the\n"
    "transpose of a table with a '\"' inside an unquoted field) is held in memory,\n"
    "as the window holds it, and one too big for that ends with an error. --crlf\n"
    "--no-quotes reads any file in the oldest format, and --lf without --quotes\n"
    "reads commas too, unless --separator names another separator. Without those\n"
    "two with commas, standard input and pipes are first kept whole to decide their\n"
    "format: in memory up to the --memory budget, else in a temporary file.\n"
    "\n"
    "Temporary files: standard input kept whole and the work files of a streamed\n"
    "transpose go to $TMPDIR, or to OUT's folder when that is not set (/tmp when OUT\n"
    "is standard output); they have no name and vanish when the run ends. A new OUT\n"
    "is written in OUT's own folder, unnamed (a hidden .OUT~XXXXXX where the file\n"
    "system has no unnamed files) until it replaces OUT. An OUT rewritten in place\n"
    "is first copied to a named backup: beside OUT where its folder allows, else in\n"
    "$TMPDIR (or /tmp) when that is on OUT's disk, else in $XDG_STATE_HOME/csvrotate\n"
    "(~/.local/state/csvrotate); the backup is removed when the run ends, and is\n"
    "left only by a run killed before it could put the old contents back. The next\n"
    "run of either program puts them back then, if OUT is still as the killed run\n"
    "left it, and otherwise says where they are.\n"
    "\n"
    "Exit status: 0 done; 1 a file could not be read or written (the message names\n"
    "it, and an OUT file keeps what it held unless the message says it was written)\n"
    "or standard output was closed; 2 wrong usage.\n";

// Prints the message with a pointer to --help and returns exit status 2, the usage-error status
// the help text promises.
int usageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kName, message.c_str(), kName);
  return 2;
}

// "512K", "64M", "1G" or a plain number of bytes.
std::optional<std::size_t> parseSize(const std::string& text) {
  std::size_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Once value passes 2^50 any further digit is refused, before the multiplication could
    // overflow.
    if (value > (std::size_t{1} << 50)) return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  // Text that does not start with a digit, including an empty value, is refused, so "--memory K"
  // fails.
  if (i == 0) return std::nullopt;
  int shift = 0;
  // A suffix is accepted only as the single last character: "64M" passes, while "64MB" and "1.5G"
  // are refused.
  if (i + 1 == text.size()) {
    switch (text[i]) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
      default:
        return std::nullopt;
    }
  } else if (i != text.size()) {
    return std::nullopt;
  }
  // The 2^50 limit is shifted down by the suffix, so the result never exceeds 2^50 bytes. For
  // example, "1G" gives 1 << 30, while "2000000G" exceeds 2^50 >> 30 = 2^20 and is refused.
  if (value > (std::size_t{1} << 50) >> shift) return std::nullopt;
  value <<= shift;
  // Budgets under 1024 bytes are refused, matching the "at least 1K" message: "1023" fails and
  // "1K" passes.
  if (value < 1024) return std::nullopt;
  return value;
}

int fail(const std::string& message) {
  // The message passes through ErrorBoxText before it is printed, and the function returns exit
  // status 1.
  std::fprintf(stderr, "%s: %s\n", kName, ErrorBoxText(message).c_str());
  return 1;
}

// Text for standard output: an output that cannot take it is a failure like any other.
int show(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  // Both the flush result and the stream's error flag are checked, so an output that is closed or
  // full gives status 1 instead of a silent success.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  return fail("cannot write standard output: " + InOutErrorMessage(errno, "-"));
}

}  // namespace

// Collects the run's settings into BatchOptions and its forced format parts into FormatChoice,
// where each part a flag leaves unset is decided from IN. It then runs the single transpose or
// copy command and maps its outcome onto exit statuses 0, 1 and 2.
int main(int argc, char** argv) {
  // A reader that goes away must not kill us: the write fails instead and we stop.
  std::signal(SIGPIPE, SIG_IGN);
  // A save that a former run could not finish gets its file's old bytes back first, when
  // the file is still as that save left it; there is nobody to ask about any other.
  for (const std::string& told : FinishInterruptedSaves()) {
    // Messages about interrupted saves are only reported; they never stop the run.
    std::fprintf(stderr, "%s: %s\n", kName, told.c_str());
  }
  BatchOptions options;
  FormatChoice choice;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // --help and --version return as soon as they are met. An invalid option before them has
    // already returned 2, and any argument after them is never looked at.
    if (arg == "--help" || arg == "-h") return show(kUsage);
    if (arg == "--version") return show(std::string(kName) + " " + CSVROTATE_VERSION + "\n");
    if (arg == "--lf" || arg == "--crlf") {
      const LineBreak lineBreak = arg == "--lf" ? LineBreak::Lf : LineBreak::CrLf;
      // Repeating the same flag is allowed; only the opposite flag conflicts.
      if (choice.lineBreak && *choice.lineBreak != lineBreak) {
        return usageError("--crlf and --lf cannot be given together");
      }
      choice.lineBreak = lineBreak;
    } else if (arg == "--quotes" || arg == "--no-quotes") {
      const bool quoted = arg == "--quotes";
      if (choice.quoted && *choice.quoted != quoted) {
        return usageError("--quotes and --no-quotes cannot be given together");
      }
      choice.quoted = quoted;
    } else if (arg == "--separator" || arg == "--output-separator") {
      // A missing value becomes empty and is then refused below as an invalid separator.
      const std::string value = i + 1 < argc ? argv[++i] : "";
      std::optional<char> separator;
      for (const char c : kSeparators) {
        // A value matches either a separator's name from SeparatorName or the single character
        // itself, so "tab" and a literal tab pick the same separator.
        if (value == SeparatorName(c) || value == std::string(1, c)) separator = c;
      }
      if (!separator) {
        return usageError("invalid separator '" + value +
                          "' (comma, semicolon, tab, pipe, or one of , ; | and a tab)");
      }
      // --separator forces the separator of IN; --output-separator sets only what is written, and
      // leaving it at 0 keeps IN's own.
      if (arg == "--separator") {
        choice.separator = separator;
      } else {
        options.outputSeparator = *separator;
      }
    } else if (arg == "--memory" || arg.starts_with("--memory=")) {
      std::string value;
      // "--memory=SIZE" takes the text after the nine-character prefix, and "--memory SIZE" takes
      // the next argument. A missing argument leaves the value empty, which parseSize refuses.
      if (arg != "--memory") {
        value = arg.substr(9);
      } else if (i + 1 < argc) {
        value = argv[++i];
      }
      const auto size = parseSize(value);
      if (!size) return usageError("invalid memory size '" + value + "' (at least 1K)");
      options.memory = *size;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usageError("unknown option '" + arg + "'");
    } else {
      words.push_back(arg);
    }
  }
  // Exactly three words are needed, the first of them a command, so "copy a.csv" and a command
  // with an extra file name both fail with status 2.
  if (words.size() != 3 || (words[0] != "transpose" && words[0] != "copy")) {
    return usageError(words.empty() ? "no command given"
                                    : "expected transpose or copy, IN and OUT");
  }
  // --lf alone keeps its old meaning: LF lines without quoting.
  if (choice.lineBreak == LineBreak::Lf && !choice.quoted) choice.quoted = false;
  const std::string& outName = words[2];
  // The folder for temporary files is derived from OUT's name before anything is read.
  options.spillFolder = SpillFolderFor(outName);
  try {
    const TextLeftOut left =
        RunBatchCommand(words[0] == "transpose" ? BatchCommand::Transpose : BatchCommand::Copy,
                        words[1], outName, options, choice);
    // A nonzero unread count means that a Ctrl-Z ended the input early. It is reported as a
    // warning on standard error, and the exit status stays 0.
    if (left.unread > 0) {
      // Not an error: the format says so. But the table is not all of the file.
      const std::string in = words[1] == "-" ? "standard input" : "'" + words[1] + "'";
      std::fprintf(stderr,
                   "%s: warning: a Ctrl-Z byte at offset %llu ends the text of %s; the %llu "
                   "bytes after it were not read\n",
                   kName, static_cast<unsigned long long>(left.ctrlZ), in.c_str(),
                   static_cast<unsigned long long>(left.unread));
    }
  } catch (const EOutputClosed&) {
    // Returns status 1 without printing any message of its own.
    return 1;
  } catch (const std::bad_alloc&) {
    // A failed allocation gets a fixed message and status 1.
    return fail("Out of memory; nothing was written");
  } catch (const std::exception& e) {
    // The text of any other exception becomes the message, with status 1.
    return fail(e.what());
  }
  return 0;
}
