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

#include "app/StreamTranspose.h"
#include "platform/Dialogs.h"
#include "platform/FileIO.h"
#include "platform/UnfinishedSave.h"

namespace {

constexpr const char* kName = "csvrotate-cli";

const char* kUsage =
    "Usage: csvrotate-cli [OPTIONS] transpose IN OUT\n"
    "       csvrotate-cli [OPTIONS] copy IN OUT\n"
    "       csvrotate-cli --help | --version\n"
    "\n"
    "Commands:\n"
    "  transpose  write the table of IN to OUT with its rows turned into columns\n"
    "  copy       write the table of IN to OUT as the window saves it: every line as\n"
    "             wide as the widest one\n"
    "A '-' as IN reads standard input; a '-' as OUT writes standard output. A named IN\n"
    "is read where the system keeps it and must not change until the command is done;\n"
    "a named OUT is replaced only once it is complete. An OUT naming an open\n"
    "descriptor (/dev/stdout, /dev/fd/N) is written through it, never replaced.\n"
    "\n"
    "Options:\n"
    "  --lf           lines end at LF (a CR right before it belongs to the line end, a\n"
    "                 lone CR is text), and every written line ends with LF\n"
    "  --memory SIZE  memory for the table, 1G unless given; suffixes K, M and G. A\n"
    "                 table that needs more is read again in passes when IN is a named\n"
    "                 file; otherwise it streams through temporary files in $TMPDIR,\n"
    "                 or in OUT's folder when that is not set\n"
    "  --help         show this text\n"
    "  --version      show the program's version\n"
    "\n"
    "File format: one table row per line, fields separated by commas, with no quoting,\n"
    "escaping or header. Lines end with CR LF; a lone CR also ends a line and a lone LF\n"
    "is text. The input ends at the end of the file or at the first Ctrl-Z byte. Every\n"
    "written line ends with CR LF.\n"
    "\n"
    "Exit status: 0 done; 1 a file could not be read or written (the message names it,\n"
    "and an OUT file keeps what it held unless the message says it was written) or\n"
    "standard output was closed; 2 wrong usage.\n";

// Prints the message and a pointer to --help on standard error, then returns 2, the exit status
// for wrong usage, which main returns as it is.
int usageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kName, message.c_str(), kName);
  return 2;
}

// "512K", "64M", "1G" or a plain number of bytes.
std::optional<std::size_t> parseSize(const std::string& text) {
  // Digits build the value; a suffix may only be the single last character. Example: "64M" gives
  // 64 after two digits, then shift 20, so 67108864 bytes. "1.5G" stops at '.', which is not the
  // last character, and fails; "" fails at i == 0.
  std::size_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Checked before each multiply, so the value stays near 2^53 at most and cannot wrap a 64-bit
    // size_t.
    if (value > (std::size_t{1} << 50)) return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  if (i == 0) return std::nullopt;
  int shift = 0;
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
  // Compared before the shift, so no accepted size is above 2^50 bytes: "1048577G" is refused.
  if (value > (std::size_t{1} << 50) >> shift) return std::nullopt;
  value <<= shift;
  // Plain numbers under 1024 are refused too, which is what the usage error's "at least 1K"
  // states; "512" fails, "1K" passes.
  if (value < 1024) return std::nullopt;
  return value;
}

// Whether two names lead to one file, which then may be written while it is read.
bool sameFile(const std::string& a, const std::string& b) {
  // If either name cannot be stat'ed (an OUT not yet made, or a '-'), they count as different
  // files.
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Exit status 1, the status for a file that could not be read or written; the message goes through
// ErrorBoxText first.
int fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kName, ErrorBoxText(message).c_str());
  return 1;
}

// Text for standard output: an output that cannot take it is a failure like any other.
int show(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  // A closed or failing standard output shows only at the flush, so both the flush result and the
  // error flag are checked; either gives exit status 1.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  return fail("cannot write standard output: " + InOutErrorMessage(errno, "-"));
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away must not kill us: the write fails instead and we stop.
  std::signal(SIGPIPE, SIG_IGN);
  // A save that a former run could not finish gets its file's old bytes back first.
  for (const std::string& told : FinishInterruptedSaves()) {
    std::fprintf(stderr, "%s: %s\n", kName, told.c_str());
  }
  BatchOptions options;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // --help and --version end the run at once, whatever comes after them; only options before
    // them have been checked.
    if (arg == "--help" || arg == "-h") return show(kUsage);
    if (arg == "--version") return show(std::string(kName) + " " + CSVROTATE_VERSION + "\n");
    if (arg == "--lf") {
      options.lineEnds = LineEnds::Lf;
    } else if (arg == "--memory" || arg.starts_with("--memory=")) {
      std::string value;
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
  // Exactly three words are needed, the command first; options may sit anywhere among them.
  if (words.size() != 3 || (words[0] != "transpose" && words[0] != "copy")) {
    return usageError(words.empty() ? "no command given"
                                    : "expected transpose or copy, IN and OUT");
  }
  const std::string& inName = words[1];
  const std::string& outName = words[2];
  options.spillFolder = SpillFolderFor(outName);
  // A file written in place over itself must be read whole before the first byte goes out.
  if (sameFile(inName, outName)) options.rereading = Rereading::Never;
  // The output is committed only after the command returns. Any exception skips Commit, so a named
  // OUT keeps what it held.
  try {
    TableInput in(inName);
    TableOutput out(outName);
    if (words[0] == "transpose") {
      TransposeTable(in, out, options);
    } else {
      CopyTable(in, out, options);
    }
    out.Commit();
  } catch (const EOutputClosed&) {
    // Exits with status 1 without printing a message here.
    return 1;
  } catch (const std::bad_alloc&) {
    return fail("Out of memory; nothing was written");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return 0;
}
