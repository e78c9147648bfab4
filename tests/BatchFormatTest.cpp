// The batch tool keeps a table's format: it decides it as the window does, and its
// output is what loading, rotating and saving in the window give, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>

#include "app/TableFiles.h"
#include "batch/BatchCommand.h"
#include "support/CaseName.h"
#include "support/RefReader.h"
#include "support/TestSupport.h"

namespace {

struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// Runs a bash command line in dir, with $CLI naming the tool.
CliRun shell(const TempDir& dir, const std::string& command) {
  dir.write(".cmd", command);
  const std::string line =
      "cd '" + dir.path("") + "' && CLI='" + CSVROTATE_CLI + "' bash .cmd >.out 2>.err";
  const int status = std::system(line.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, TempDir::read(dir.path(".out")),
          TempDir::read(dir.path(".err"))};
}

// What the window writes after loading `file`, rotating it when asked.
std::string windowResult(const TempDir& dir, const std::string& file, bool rotate,
                         const FormatChoice& choice = {}) {
  TStringGrid grid;
  LoadGrid(grid, file, nullptr, choice);
  if (rotate) RotateGrid(grid);
  SaveGrid(grid, dir.path("window.csv"));
  return TempDir::read(dir.path("window.csv"));
}

// The values of a quoted table's raw fields, rows padded to the widest, then mirrored.
Table transposedValues(const Table& fields, bool quoted) {
  std::size_t width = 0;
  for (const auto& row : fields) width = std::max(width, row.size());
  Table out(width, std::vector<std::string>(fields.size()));
  for (std::size_t r = 0; r < fields.size(); ++r) {
    for (std::size_t c = 0; c < fields[r].size(); ++c) {
      out[c][r] = quoted ? refValue(fields[r][c]) : fields[r][c];
    }
  }
  return out;
}

Table values(const Table& fields, bool quoted) {
  Table out = fields;
  for (auto& row : out) {
    for (auto& field : row) field = quoted ? refValue(field) : field;
  }
  return out;
}

struct FormatCase {
  const char* name;
  std::string bytes;
  bool rectangular;
};

const FormatCase kCases[] = {
    {"crlf", "a,b\r\nc,d\r\n", true},
    {"bom",
     "\xEF\xBB\xBF"
     "a,b\r\nc,d\r\n",
     true},
    {"bom lf",
     "\xEF\xBB\xBF"
     "a,b\nc,d\n",
     true},
    {"lf", "a,b,c\nd,e,f\n", true},
    {"lf no last line end", "a,b\nc,d", true},
    {"crlf quoted no last line end", "\"a,b\",c\r\nd,e", true},
    {"quoted commas", "\"Doe, John\",1\n\"Roe, Jane\",2\n", true},
    {"quoted lf in lf file", "a,\"x\ny\"\nb,c\n", true},
    {"quoted crlf in crlf file", "a,\"x\r\ny\"\r\nb,c\r\n", true},
    {"quoted crlf in lf file", "a,\"x\r\ny\"\nb,c\n", true},
    {"doubled quotes", "\"say \"\"hi\"\"\",b\n\"\"\"\",\"\"\n", true},
    {"ragged lf", "a,b,c\nd\ne,f\n", false},
    {"lf empty lines and fields", "a,,\n\n,b,\n", false},
    {"lf ctrl-z is text", "a,\x1a\nb,c\n", true},
    {"lf quote inside a field", "a\"b,c\nd,e\n", true},
    {"ragged quoted crlf", "\"a\",b,c\r\nd\r\n", false},
    {"malformed quote: plain", "a\"b,\"c\"d\r\ne,f\r\n", true},
    {"ctrl-z ends classic", "a,b\r\n\x1a,junk\r\n", false},
    {"longer than a kilobyte", std::string(700, 'x') + ",\"y\"\n" + std::string(700, 'z') + ",w\n",
     true},
    {"only quotes", "\"\"\"\"\n", true},
    {"bom crlf quoted no last line end",
     "\xEF\xBB\xBF"
     "\"a\r\nb\",\"c,\"\"d\"\"\"\r\ne,\"\n\"",
     true},
    {"ragged lf quoted no last line end", "\"a,b\"\nc,\"d\ne\",f\n,", false},
    {"empty", "", false},
    {"quoted lone cr lines", "\"a,b\",c\r\"d\r\ne\",f\r", true},
    {"quoted lone cr lines no last line end", "\"a\",b\r\"c\",d", true},
    {"semicolons and decimal commas", "Name;Betrag\r\nAnna;12,50\r\nBob;3,10\r\n", true},
    {"tabs", "a\tb,c\n1\t\"x\ty\"\n", true},
    {"pipes, no last line end", "\"a|b\"|c\nd|e", true},
    {"ragged semicolons",
     "x;y;z\nx;y;z\nx;y;z\nx;y;z\nx;y;z\nx;y;z\nx;y;z\nx;y;z\nx;y;z\nw;\"v;u\"\n", false},
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class EveryFormat : public ::testing::TestWithParam<FormatCase> {};

// Every case through the tool, as a named file and on standard input: its output is the
// window's, and for LF and quoted tables what a plain reader reads as the transposed table.
TEST_P(EveryFormat, KeepsTheFormatAsTheWindowDoes) {
  TempDir dir;
  const FormatCase& c = GetParam();
  const std::string in = dir.write("in.csv", c.bytes);
  for (const bool transpose : {true, false}) {
    const std::string command = transpose ? "transpose" : "copy";
    const std::string expected = windowResult(dir, in, transpose);
    const CliRun named = shell(dir, "$CLI " + command + " in.csv out.csv");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(TempDir::read(dir.path("out.csv")), expected) << command;
    const CliRun piped = shell(dir, "cat in.csv | $CLI " + command + " - -");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, expected) << command << " from standard input";
    // Standard input beyond the memory budget is held in a temporary file instead.
    const CliRun spilled = shell(dir, "cat in.csv | $CLI --memory 1K " + command + " - -");
    ASSERT_EQ(spilled.status, 0) << spilled.err;
    EXPECT_EQ(spilled.out, expected) << command << " from standard input, held in a file";
  }
  ASSERT_EQ(shell(dir, "$CLI transpose in.csv t.csv && $CLI transpose t.csv back.csv").status, 0);
  if (c.rectangular) {
    EXPECT_EQ(TempDir::read(dir.path("back.csv")), c.bytes);
  }
  const RefTable ref = refRead(c.bytes);
  if (ref.format.Classic()) return;
  const RefTable out = refRead(TempDir::read(dir.path("t.csv")));
  EXPECT_EQ(out.format.Bom, ref.format.Bom);
  EXPECT_EQ(out.format.Break, ref.format.Break);
  EXPECT_EQ(out.format.Quoted, ref.format.Quoted);
  // A table of one column has no separator to tell.
  if (std::any_of(out.fields.begin(), out.fields.end(),
                  [](const auto& row) { return row.size() > 1; })) {
    EXPECT_EQ(out.format.Separator, ref.format.Separator);
  }
  EXPECT_EQ(values(out.fields, out.format.Quoted), transposedValues(ref.fields, ref.format.Quoted));
}

INSTANTIATE_TEST_SUITE_P(BatchFormat, EveryFormat, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return caseName(info.param.name); });

// In the oldest format a Ctrl-Z ends the text: the output is the window's, and bytes
// left after it are told on standard error, whichever way the input comes.
TEST(BatchFormat, CtrlZThatEndsTheTextIsTold) {
  TempDir dir;
  std::string big;
  while (big.size() < (std::size_t{5} << 20)) big += "12,345,6789\r\n";
  const struct {
    const char* name;
    std::string bytes;
    std::string told;  // Empty: nothing is told.
  } cases[] = {
      {"bytes after it",
       "a,b\r\nc,d\r\n\x1a"
       "e,f\r\n",
       "at offset 10 ends the text of IN; the 5 bytes"},
      {"end-of-file mark", "a,b\r\nc,d\r\n\x1a", ""},
      {"inside a line", "a,b\x1a,c\r\n", "at offset 3 ends the text of IN; the 4 bytes"},
      {"after a byte-order mark",
       "\xEF\xBB\xBF"
       "a\r\n\x1a\x1a",
       "at offset 6 ends the text of IN; the 1 bytes"},
      {"text in an LF file", "a,b\nc\x1a,d\n", ""},
      {"beyond the start of a big file",
       big + "\x1a"
             "1,2\r\n",
       "the 5 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.write("in.csv", c.bytes);
    for (const bool transpose : {true, false}) {
      const std::string command = transpose ? "transpose" : "copy";
      const std::string expected = windowResult(dir, in, transpose);
      for (const std::string& name : {std::string("'in.csv'"), std::string("standard input")}) {
        const CliRun run =
            shell(dir, name == "'in.csv'" ? "$CLI " + command + " in.csv out.csv"
                                          : "cat in.csv | $CLI " + command + " - out.csv");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(TempDir::read(dir.path("out.csv")), expected) << command;
        std::string told = c.told;
        if (const auto at = told.find("IN"); at != std::string::npos) told.replace(at, 2, name);
        if (told.empty()) {
          EXPECT_EQ(run.err, "") << command;
        } else {
          EXPECT_NE(run.err.find("warning: a Ctrl-Z byte "), std::string::npos) << run.err;
          EXPECT_NE(run.err.find(told + " after it were not read"), std::string::npos) << run.err;
        }
      }
    }
  }
}

// Standard input that outgrows the memory budget while it comes moves what it gave so
// far to a temporary file, and keeps every byte.
TEST(BatchFormat, StandardInputOutgrowingTheBudgetKeepsEveryByte) {
  TempDir dir;
  const std::string first = "\"a,1\"," + std::string(600, 'b') + "\n";
  const std::string second = "c," + std::string(600, 'd') + "\n";
  dir.write("first", first);
  dir.write("second", second);
  const std::string in = dir.write("in.csv", first + second);
  const CliRun run =
      shell(dir, "(cat first; sleep 0.3; cat second) | $CLI --memory 1K transpose - -");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, windowResult(dir, in, true));
}

// A named IN that changes once its format is decided fails the run, whichever way the
// table goes, and OUT keeps what it held.
TEST(BatchFormat, InputChangedAfterItsFormatWasDecidedFails) {
  TempDir dir;
  for (const char* bytes : {"\"a,b\",c\nd,e\n", "a,b\r\nc,d\r\n", "a,b\nc,d\n"}) {
    SCOPED_TRACE(bytes);
    const std::string in = dir.write("in.csv", bytes);
    const std::string out = dir.write("out.csv", "keep");
    BatchOptions options;
    options.spillFolder = dir.path("");
    bool changed = false;
    options.afterPass = [&] {
      if (!std::exchange(changed, true)) dir.write("in.csv", std::string(bytes) + "f,\"g\n");
    };
    try {
      RunBatchCommand(BatchCommand::Transpose, in, out, options, {});
      ADD_FAILURE() << "no error";
    } catch (const EBatchFileError& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot read '" + in + "': The file changed while it was being read");
    }
    EXPECT_EQ(TempDir::read(out), "keep");
  }
}

// An input rewritten in place with bytes of the same size, its time of change only a
// nanosecond off, is still told as changed: on the paths in memory (a copy of a quoted,
// LF or byte-order-mark table, a transpose with a quote inside a bare field) and on the
// streamed ones.
TEST(BatchFormat, InputRewrittenWithinTheSameSecondFails) {
  const struct {
    const char* name;
    BatchCommand command;
    std::string bytes;
  } cases[] = {
      {"copy of a quoted table", BatchCommand::Copy, "\"a,b\",c\nd,e\n"},
      {"copy of an LF table", BatchCommand::Copy, "a,b\nc,d\n"},
      {"copy of a byte-order-mark table", BatchCommand::Copy,
       "\xEF\xBB\xBF"
       "a,b\r\nc,d\r\n"},
      {"transpose with a quote inside a bare field", BatchCommand::Transpose, "\"a\",b\nc\"d,e\n"},
      {"transpose of a quoted table", BatchCommand::Transpose, "\"a,b\",c\nd,e\n"},
      {"copy in the oldest format", BatchCommand::Copy, "a,b\r\nc,d\r\n"},
  };
  {
    TempDir dir;
    const std::string probe = dir.write("probe", "");
    const timespec times[2] = {{1, 123456789}, {1, 123456789}};
    struct stat st {};
    if (utimensat(AT_FDCWD, probe.c_str(), times, 0) != 0 || stat(probe.c_str(), &st) != 0 ||
        st.st_mtim.tv_nsec != 123456789) {
      GTEST_SKIP() << "no nanoseconds in the times of this disk's files";
    }
  }
  for (const auto& c : cases) {
    for (const long offBy : {-1L, 1L}) {
      SCOPED_TRACE(std::string(c.name) + (offBy < 0 ? ", a nanosecond earlier" : ", later"));
      TempDir dir;
      const std::string in = dir.write("in.csv", c.bytes);
      const std::string out = dir.write("out.csv", "keep");
      struct stat before {};
      ASSERT_EQ(stat(in.c_str(), &before), 0);
      // Within the second, whatever the nanoseconds were.
      timespec when = before.st_mtim;
      when.tv_nsec = std::clamp(when.tv_nsec + offBy, 0L, 999'999'999L);
      if (when.tv_nsec == before.st_mtim.tv_nsec) when.tv_nsec -= offBy;
      BatchOptions options;
      options.spillFolder = dir.path("");
      options.afterPass = [&, done = false]() mutable {
        if (std::exchange(done, true)) return;
        std::string other = c.bytes;
        std::replace(other.begin(), other.end(), 'a', 'z');
        const int fd = open(in.c_str(), O_WRONLY);
        ASSERT_EQ(write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
        close(fd);
        const timespec times[2] = {when, when};
        ASSERT_EQ(utimensat(AT_FDCWD, in.c_str(), times, 0), 0);
      };
      try {
        RunBatchCommand(c.command, in, out, options, {});
        ADD_FAILURE() << "no error";
      } catch (const EBatchFileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot read '" + in + "': The file changed while it was being read");
      }
      // Only the nanoseconds of its time tell it from the file that was read.
      struct stat after {};
      ASSERT_EQ(stat(in.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_size, before.st_size);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, when.tv_nsec);
      EXPECT_EQ(TempDir::read(out), "keep");
    }
  }
}

// A standard CSV reader takes the tool's output as the transposed table.
TEST(BatchFormat, PythonCsvReadsTheTransposedTable) {
  TempDir dir;
  if (shell(dir, "command -v python3").status != 0) GTEST_SKIP() << "no python3 here";
  dir.write("in.csv", "name,note\n\"Doe, John\",\"said \"\"hi\"\"\nthen left\"\nRoe,\n");
  const CliRun run =
      shell(dir,
            "$CLI transpose in.csv out.csv && python3 -c '"
            "import csv\n"
            "for row in csv.reader(open(\"out.csv\", newline=\"\")): print(repr(row))'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "['name', 'Doe, John', 'Roe']\n"
            "['note', 'said \"hi\"\\nthen left', '']\n");
}

// Each option forces its part of the format; the rest is still decided from the bytes.
TEST(BatchFormat, OptionsForceTheFormat) {
  TempDir dir;
  // LF lines and a quoted field with a comma.
  dir.write("lf.csv", "a,\"b,c\"\nd,e\n");
  // A byte-order mark, CR LF lines and a Ctrl-Z.
  dir.write("bom.csv",
            "\xEF\xBB\xBF"
            "a,b\r\n\x1a,junk\r\n");
  const struct {
    const char* options;
    const char* file;
    std::string out;  // Of transpose.
  } cases[] = {
      {"", "lf.csv", "a,d\n\"b,c\",e\n"},
      {"--quotes", "lf.csv", "a,d\n\"b,c\",e\n"},
      // No quoting: the quote is text and the commas in it separate.
      {"--no-quotes", "lf.csv", "a,d\n\"b,e\nc\",\n"},
      {"--lf", "lf.csv", "a,d\n\"b,e\nc\",\n"},
      {"--lf --quotes", "lf.csv", "a,d\n\"b,c\",e\n"},
      // CR lines: the LFs are text, so the quoted field is not followed by a separator
      // and the file reads without quoting, as one line.
      {"--crlf", "lf.csv", "a\r\n\"b\r\nc\"\nd\r\ne\n\r\n"},
      {"--crlf --no-quotes", "lf.csv", "a\r\n\"b\r\nc\"\nd\r\ne\n\r\n"},
      // Quoting forced: the field ends at its quote, the LF after it is text.
      {"--crlf --quotes", "lf.csv", "a\r\n\"b,c\"\nd\r\ne\n"},
      {"", "bom.csv",
       "\xEF\xBB\xBF"
       "a\r\nb\r\n"},
      // The oldest format exactly: the mark is a part of the first cell.
      {"--crlf --no-quotes", "bom.csv",
       "\xEF\xBB\xBF"
       "a\r\nb\r\n"},
      {"--lf", "bom.csv",
       "\xEF\xBB\xBF"
       "a\nb\n"},
  };
  for (const auto& c : cases) {
    const std::string command = std::string("$CLI ") + c.options + " transpose " + c.file + " -";
    const CliRun run = shell(dir, command);
    EXPECT_EQ(run.status, 0) << command << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << command;
    const CliRun piped = shell(dir, std::string("cat ") + c.file + " | " + std::string("$CLI ") +
                                        c.options + " transpose - -");
    EXPECT_EQ(piped.out, c.out) << command << " from standard input";
  }
  for (const char* options : {"--lf --crlf", "--quotes --no-quotes"}) {
    const CliRun run = shell(dir, std::string("$CLI ") + options + " copy lf.csv out.csv");
    EXPECT_EQ(run.status, 2) << options;
    EXPECT_NE(run.err.find("cannot be given together"), std::string::npos) << run.err;
  }
}

// --separator forces IN's separator and --output-separator gives OUT another one, with
// quotes where a field holds it; the rest of the format is kept.
TEST(BatchFormat, SeparatorOptions) {
  TempDir dir;
  // Commas and semicolons both split every line in two: the comma wins.
  dir.write("tie.csv", "a;b,c\nd;e,f\n");
  dir.write("old.csv", "x,y;z\r\n1,2\r\n");
  dir.write("quoted.csv", "a,\"b,c\"\nd,e\n");
  dir.write("de.csv",
            "\xEF\xBB\xBF"
            "Name;Betrag\r\nAnna;12,50\r\nBob;\"3,1\"\"0\"\r\nCleo;");
  const struct {
    const char* options;
    const char* file;
    std::string out;  // Of transpose.
  } cases[] = {
      {"", "tie.csv", "a;b,d;e\nc,f\n"},
      {"--separator semicolon", "tie.csv", "a;d\nb,c;e,f\n"},
      {"--separator ';'", "tie.csv", "a;d\nb,c;e,f\n"},
      {"--separator tab", "tie.csv", "a;b,c\td;e,f\n"},
      {"--separator $'\\t'", "tie.csv", "a;b,c\td;e,f\n"},
      {"--separator pipe --lf --no-quotes", "tie.csv", "a;b,c|d;e,f\n"},
      {"--output-separator semicolon", "tie.csv", "\"a;b\";\"d;e\"\nc;f\n"},
      {"--output-separator '|'", "tie.csv", "a;b|d;e\nc|f\n"},
      {"--output-separator comma", "tie.csv", "a;b,d;e\nc,f\n"},
      // The oldest format with another separator is quoted where a field needs it.
      {"--output-separator semicolon", "old.csv", "x;1\r\n\"y;z\";2\r\n"},
      {"--crlf --no-quotes --output-separator tab", "old.csv", "x\t1\r\ny;z\t2\r\n"},
      {"--output-separator tab", "quoted.csv", "a\td\n\"b,c\"\te\n"},
      // A mark, a value with a quote and a ragged last line without a line end.
      {"--output-separator comma", "de.csv",
       "\xEF\xBB\xBF"
       "Name,Anna,Bob,Cleo\r\nBetrag,\"12,50\",\"3,1\"\"0\","},
      {"--separator comma --output-separator tab", "de.csv",
       "\xEF\xBB\xBF"
       "Name;Betrag\tAnna;12\t\"Bob;\"\"3\"\tCleo;\r\n\t50\t\"1\"\"\"\"0\"\"\"\t\r\n"},
  };
  for (const auto& c : cases) {
    const std::string command = std::string("$CLI ") + c.options + " transpose " + c.file + " -";
    const CliRun run = shell(dir, command);
    EXPECT_EQ(run.status, 0) << command << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << command;
    const CliRun piped = shell(dir, std::string("cat ") + c.file + " | " + std::string("$CLI ") +
                                        c.options + " transpose - -");
    EXPECT_EQ(piped.out, c.out) << command << " from standard input";
  }
  // A copy in another separator reads back as the same values.
  ASSERT_EQ(shell(dir, "$CLI --output-separator comma copy de.csv out.csv").status, 0);
  EXPECT_EQ(TempDir::read(dir.path("out.csv")),
            "\xEF\xBB\xBF"
            "Name,Betrag\r\nAnna,\"12,50\"\r\nBob,\"3,1\"\"0\"\r\nCleo,");
  for (const char* options : {"--separator x", "--separator", "--output-separator ,,"}) {
    const CliRun run = shell(dir, std::string("$CLI ") + options + " copy tie.csv out.csv");
    EXPECT_EQ(run.status, 2) << options;
    EXPECT_NE(run.err.find("invalid separator"), std::string::npos) << run.err;
  }
}

// Files that Python's csv module and pandas write with semicolons, tabs and pipes: the
// window loads and saves each as it was and rotates it as the tool transposes it, in
// memory, re-read in passes and from standard input, and Python reads the transposed
// table back with the same separator.
TEST(BatchFormat, FilesWrittenByPythonOfEverySeparator) {
  TempDir dir;
  if (shell(dir, "command -v python3").status != 0) GTEST_SKIP() << "no python3 here";
  dir.write("write.py", R"(
import csv, sys
names = {';': 'semicolon', '\t': 'tab', '|': 'pipe'}
rows = [['id', 'name', 'amount', 'note', 'empty']]
for i in range(2500):
    rows.append([str(i), 'Doe; "J" | %d\tx' % i if i % 7 == 0 else 'name%d' % i,
                 '%d,%02d' % (i, i % 100), 'line\nbreak' if i % 11 == 0 else 'n, %d' % i, ''])
for sep, name in names.items():
    with open('csv-%s.csv' % name, 'w', newline='') as f:
        csv.writer(f, delimiter=sep).writerows(rows)
    print('csv-%s.csv' % name)
try:
    import pandas
except ImportError:
    sys.exit(0)
frame = pandas.DataFrame(rows[1:], columns=rows[0])
frame['value'] = [i / 8 for i in range(len(frame))]
for sep, name in names.items():
    frame.to_csv('pandas-%s.csv' % name, sep=sep, index=False,
                 decimal=',' if sep == ';' else '.')
    print('pandas-%s.csv' % name)
)");
  dir.write("check.py", R"(
import csv, itertools, sys
name, sep, out = sys.argv[1], sys.argv[2], sys.argv[3]
rows = list(csv.reader(open(name, newline=''), delimiter=sep))
turned = [list(c) for c in itertools.zip_longest(*rows, fillvalue='')]
back = list(csv.reader(open(out, newline=''), delimiter=sep))
sys.exit(0 if back == turned else 1)
)");
  const CliRun written = shell(dir, "python3 write.py");
  ASSERT_EQ(written.status, 0) << written.err;
  std::istringstream names(written.out);
  int files = 0;
  for (std::string name; std::getline(names, name); ++files) {
    SCOPED_TRACE(name);
    const char separator = name.find("semicolon") != std::string::npos ? ';'
                           : name.find("tab") != std::string::npos     ? '\t'
                                                                       : '|';
    const std::string in = dir.path(name);
    const std::string bytes = TempDir::read(in);
    TStringGrid grid;
    LoadGrid(grid, in);
    EXPECT_EQ(grid.Format().Separator, separator);
    EXPECT_EQ(grid.ColCount(), name.starts_with("pandas") ? 6 : 5);
    SaveGrid(grid, dir.path("saved.csv"));
    EXPECT_EQ(TempDir::read(dir.path("saved.csv")), bytes);
    const std::string expected = windowResult(dir, in, true);
    for (const std::string& command :
         {"$CLI transpose " + name + " out.csv && cat out.csv",
          "cat " + name + " | $CLI transpose - -",
          "$CLI --memory 64K transpose " + name + " out.csv && cat out.csv",
          "cat " + name + " | $CLI --memory 64K transpose - -"}) {
      const CliRun run = shell(dir, command);
      ASSERT_EQ(run.status, 0) << command << ": " << run.err;
      EXPECT_EQ(run.out, expected) << command;
    }
    const CliRun copied = shell(dir, "$CLI --memory 64K copy " + name + " -");
    EXPECT_EQ(copied.out, bytes);
    dir.write("window.csv", expected);
    EXPECT_EQ(shell(dir, "python3 check.py " + name + " $'" +
                             (separator == '\t' ? std::string("\\t") : std::string(1, separator)) +
                             "' window.csv")
                  .status,
              0);
  }
  EXPECT_GE(files, 3);
}

// A table held in memory that the grid cannot take ends with a clear message, and OUT
// keeps what it held; the streamed formats have no such limit. A quote inside a bare
// field keeps a quoted table in memory.
TEST(BatchFormat, TableBeyondTheGridInMemoryFailsCleanly) {
  TempDir dir;
  const std::size_t most = std::size_t{1} << 20;
  std::string tall = "a\"b\n";
  for (std::size_t i = 0; i < most + 1; ++i) tall += "\"x\"\n";
  std::string wide = "a\"b,";
  for (std::size_t i = 0; i < most; ++i) wide += "\"\",";
  dir.write("tall.csv", tall);
  dir.write("wide.csv", wide + "\n");
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"tall.csv", "the table has more lines than the window's grid can hold (1048576)"},
      {"wide.csv", "line 1 has more fields than the window's grid can hold (1048576)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string reason = std::string(c.reason) +
                               "; tables with a quote inside an unquoted field are transposed "
                               "in memory, as the window holds them.\n";
    dir.write("out.csv", "keep");
    const CliRun run = shell(dir, std::string("$CLI transpose ") + c.file + " out.csv");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "csvrotate-cli: cannot transpose '" + std::string(c.file) + "': " + reason);
    EXPECT_EQ(TempDir::read(dir.path("out.csv")), "keep");
    const CliRun piped = shell(dir, std::string("cat ") + c.file + " | $CLI transpose - -");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "csvrotate-cli: cannot transpose standard input: " + reason);
    EXPECT_EQ(piped.out, "");
    const CliRun streamed = shell(
        dir, std::string("$CLI --lf copy ") + c.file + " out.csv && cmp " + c.file + " out.csv");
    EXPECT_EQ(streamed.status, 0) << streamed.err;
  }
}

}  // namespace
