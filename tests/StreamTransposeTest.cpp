// The batch tool: its streaming transpose and copy against the window's own load, rotate
// and save, and the command line in a shell pipeline.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/TableFiles.h"
#include "batch/BatchCommand.h"
#include "batch/StreamTranspose.h"
#include "csv/ByteScan.h"
#include "support/TestSupport.h"

namespace {

class StringWriter final : public ByteWriter {
 public:
  explicit StringWriter(bool positional) : positional_(positional) {}
  void Write(const char* data, std::size_t size) override { bytes.append(data, size); }
  bool Positional() const override { return positional_; }
  void WriteAt(const char* data, std::size_t size, std::uint64_t offset) override {
    bytes.resize(std::max<std::size_t>(bytes.size(), offset + size));
    bytes.replace(offset, size, data, size);
  }
  std::string bytes;

 private:
  bool positional_;
};

// What the window writes after loading `file` (and rotating it).
std::string windowResult(const TempDir& dir, const std::string& file, bool rotate) {
  TStringGrid grid;
  LoadGrid(grid, file);
  if (rotate) RotateGrid(grid);
  SaveGrid(grid, dir.path("window.csv"));
  return TempDir::read(dir.path("window.csv"));
}

// `positional`: an output that takes bytes at any place, as a new file does.
std::string streamed(const std::string& file, const BatchOptions& options, bool transpose,
                     bool positional = false) {
  TableInput in(file);
  StringWriter out(positional);
  if (transpose) {
    TransposeTable(in, out, options);
  } else {
    CopyTable(in, out, options);
  }
  return out.bytes;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// The same lines with LF line ends: a CR LF becomes LF, a lone CR becomes CR LF (which
// LF reading takes as one line end too). Only for bytes without a lone LF.
std::string withLfLineEnds(const std::string& crBytes) {
  std::string out;
  for (std::size_t i = 0; i < crBytes.size(); ++i) {
    if (crBytes[i] != '\r') {
      out += crBytes[i];
    } else if (i + 1 < crBytes.size() && crBytes[i + 1] == '\n') {
      out += '\n';
      ++i;
    } else {
      out += "\r\n";
    }
  }
  return out;
}

bool hasLoneLf(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return true;
  }
  return false;
}

// Budgets that force every path: bands of a few dozen bytes, lines longer than a band,
// merges of merges, a pass for each output row and rows streamed as they are read; a few
// bands or passes; everything in memory.
constexpr std::size_t kBudgets[] = {256, 4096, std::size_t{1} << 30};

struct FileCase {
  const char* name;
  std::string bytes;  // Read with CR line ends.
};

void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.name;
}

const char* kernelName(ScanKernel k) {
  return k == ScanKernel::Portable ? "portable" : k == ScanKernel::Sse2 ? "sse2" : "avx2";
}

// Runs f once with each scanning kernel the processor has.
template <class F>
void forEachKernel(F f) {
  const ScanKernel best = ActiveScanKernel();
  for (ScanKernel k : {ScanKernel::Portable, ScanKernel::Sse2, ScanKernel::Avx2}) {
    if (!UseScanKernel(k)) continue;
    SCOPED_TRACE(kernelName(k));
    f();
  }
  UseScanKernel(best);
}

// Checks streaming against the window, with CR line ends and, where the lines allow, LF.
void expectSameAsWindow(const TempDir& dir, const std::string& bytes) {
  const std::string crFile = dir.write("cr.csv", bytes);
  const std::string transposed = windowResult(dir, crFile, true);
  const std::string copied = windowResult(dir, crFile, false);
  const bool lfToo = !hasLoneLf(bytes);
  const std::string lfFile = dir.write("lf.csv", withLfLineEnds(bytes));
  forEachKernel([&] {
    for (std::size_t memory : kBudgets) {
      for (const Rereading rereading : {Rereading::Never, Rereading::Auto, Rereading::Always}) {
        SCOPED_TRACE("memory " + std::to_string(memory) +
                     (rereading == Rereading::Never    ? ", read once"
                      : rereading == Rereading::Always ? ", reading again"
                                                       : ", mapped where it fits"));
        BatchOptions options{LineEnds::Cr, memory, dir.path(""), rereading, {}};
        EXPECT_EQ(streamed(crFile, options, true), transposed);
        EXPECT_EQ(streamed(crFile, options, true, true), transposed);
        EXPECT_EQ(streamed(crFile, options, false), copied);
        if (!lfToo) continue;
        options.lineEnds = LineEnds::Lf;
        EXPECT_EQ(streamed(lfFile, options, true), replaceAll(transposed, "\r\n", "\n"));
        EXPECT_EQ(streamed(lfFile, options, true, true), replaceAll(transposed, "\r\n", "\n"));
        EXPECT_EQ(streamed(lfFile, options, false), replaceAll(copied, "\r\n", "\n"));
      }
    }
  });
  // Nothing is left behind in the folder for temporary files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("")),
                          std::filesystem::directory_iterator()),
            3);
}

// A table of `separator`, given to the window and to the tool, transposes as the window
// transposes it in every budget and way of reading.
void expectSeparatorAsWindow(const TempDir& dir, const std::string& bytes, char separator) {
  const std::string file = dir.write("sep.csv", bytes);
  const FormatChoice choice{std::nullopt, std::nullopt, std::nullopt, separator};
  TStringGrid grid;
  LoadGrid(grid, file, nullptr, choice);
  ASSERT_EQ(grid.Format().Separator, separator);
  RotateGrid(grid);
  SaveGrid(grid, dir.path("window.csv"));
  const std::string transposed = TempDir::read(dir.path("window.csv"));
  for (std::size_t memory : kBudgets) {
    for (const Rereading rereading : {Rereading::Never, Rereading::Auto, Rereading::Always}) {
      SCOPED_TRACE("memory " + std::to_string(memory) + ", rereading " +
                   std::to_string(static_cast<int>(rereading)));
      const BatchOptions options{LineEnds::Cr, memory, dir.path(""), rereading, {}};
      RunBatchCommand(BatchCommand::Transpose, file, dir.path("out.csv"), options, choice);
      EXPECT_EQ(TempDir::read(dir.path("out.csv")), transposed);
    }
  }
}

// Short cells and a last column far longer than the others, so rows gathered side by
// side in room sized for an average row outgrow it part way through the lines.
std::string oneLongColumn() {
  std::string bytes;
  for (int line = 0; line < 200; ++line) {
    for (int field = 0; field < 30; ++field) bytes += std::to_string(line % 7) + ",";
    bytes += std::string(100 + line % 13, 'L') + "\r\n";
  }
  return bytes;
}

}  // namespace

class StreamingMatchesTheWindow : public ::testing::TestWithParam<FileCase> {};

TEST_P(StreamingMatchesTheWindow, InEveryBudgetKernelAndLineEnd) {
  TempDir dir;
  expectSameAsWindow(dir, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StreamingMatchesTheWindow,
    ::testing::Values(FileCase{"Empty", ""}, FileCase{"OnlyCrLf", "\r\n"},
                      FileCase{"OneField", "x"}, FileCase{"Rectangle", "a,b,c\r\nd,e,f\r\n"},
                      FileCase{"Ragged", "a,b,c\r\nd\r\n,e,f,g,\r\nh,i"},
                      FileCase{"EmptyLines", "\r\n\r\na,b\r\n\r\n\r\nc\r\n"},
                      FileCase{"CrOnlyLineEnds", "a,b\rc\r\rd,e,f\r"},
                      FileCase{"CrCrLf", "a\r\r\nb"},
                      FileCase{"LfIsTextInCrFiles", "a,b\nc\r\nd\n,e\n"},
                      FileCase{"CtrlZAfterLine",
                               "a,b\r\n\x1a"
                               "c,d,e\r\n"},
                      FileCase{"CtrlZMidLine", "a,b\r\nc,d\x1a,e\r\nf"},
                      FileCase{"CtrlZFirst",
                               "\x1a"
                               "a,b"},
                      FileCase{"OnlyCommas", ",,,\r\n,\r\n"},
                      FileCase{"LongFieldsAndLines", "s," + std::string(700, 'x') + ",t\r\n" +
                                                         std::string(300, ',') + "\r\n" +
                                                         std::string(1000, 'y') + "\r\nu,v\r\n"},
                      FileCase{"NulAndHighBytes", std::string("\0a,\xff\xfe\r\nb,\0\r\n", 12)},
                      FileCase{"OneLongColumn", oneLongColumn()}),
    [](const auto& info) { return std::string(info.param.name); });

// Many bands of a ragged table with every kind of line end, so merges of merged bands
// and lines across chunk and band boundaries all occur; once with LFs inside fields too.
TEST(StreamingMatchesTheWindow, RandomRaggedTable) {
  for (const bool textLfs : {false, true}) {
    std::uint32_t seed = 2024;
    const auto next = [&seed](std::uint32_t n) {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) % n;
    };
    std::string bytes;
    for (int line = 0; line < 1500; ++line) {
      const std::uint32_t fields = next(10) == 0 ? 0 : 1 + next(12);
      for (std::uint32_t f = 0; f < fields; ++f) {
        if (f) bytes += ',';
        if (textLfs && next(4) == 0) bytes += '\n';
        bytes += std::string(next(20) == 0 ? 90 + next(200) : next(9), static_cast<char>('a' + f));
      }
      bytes += next(3) == 0 ? "\r" : "\r\n";
    }
    TempDir dir;
    expectSameAsWindow(dir, bytes);
    // The same with tabs between the fields, and commas in them.
    std::string tabs = bytes;
    std::replace(tabs.begin(), tabs.end(), ',', '\t');
    std::replace(tabs.begin(), tabs.end(), 'c', ',');
    expectSeparatorAsWindow(dir, tabs, '\t');
  }
}

// A named file read again: the first rows are gathered while the lines are indexed, in
// room guessed from the file's first lines, and the rest in bands that each fit beside
// the one being written. Guesses that fall short and bands that must wait for the one
// before give the same bytes.
TEST(StreamingMatchesTheWindow, ReadingAgainInBandsOfEveryKind) {
  std::string ragged;
  std::uint32_t seed = 7;
  for (int line = 0; line < 3000; ++line) {
    seed = seed * 1664525u + 1013904223u;
    const std::uint32_t fields = (seed >> 8) % 17;
    for (std::uint32_t f = 0; f < fields; ++f) {
      if (f) ragged += ',';
      ragged.append((seed >> (f % 24)) % 7, static_cast<char>('a' + f));
    }
    ragged += line % 5 ? "\r\n" : "\r";
  }
  std::string narrowThenWide;
  for (int line = 0; line < 150000; ++line) narrowThenWide += "1,2,3\r\n";
  for (int line = 0; line < 3000; ++line) narrowThenWide += "4," + std::string(800, 'x') + ",6\r\n";
  narrowThenWide += "7";
  const struct {
    const char* name;
    const std::string& bytes;
    std::size_t memory;
  } cases[] = {
      {"a first row and uneven bands", ragged, 96 << 10},
      {"first rows and bands", ragged, 160 << 10},
      {"first rows outgrow their room", narrowThenWide, std::size_t{1} << 30},
      {"a band waits for the one before", narrowThenWide, 5 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.write("in.csv", c.bytes);
    const BatchOptions options{LineEnds::Cr, c.memory, dir.path(""), Rereading::Always, {}};
    const std::string expected = windowResult(dir, file, true);
    EXPECT_EQ(streamed(file, options, true), expected);
    EXPECT_EQ(streamed(file, options, true, true), expected);
  }
}

// With LF line ends a lone CR is text, also when a read or a band ends right after it.
TEST(Streaming, LoneCrIsTextWithLfLineEnds) {
  TempDir dir;
  const std::string pad(150, 'p');
  const std::string file = dir.write("in.csv", "a\r,b\r\n" + pad + "\r," + pad + "\r\nc\r");
  const std::string expected = "a\r," + pad + "\r,c\r\nb," + pad + ",\n";
  forEachKernel([&] {
    for (std::size_t memory : kBudgets) {
      for (const Rereading rereading : {Rereading::Never, Rereading::Always}) {
        const BatchOptions options{LineEnds::Lf, memory, dir.path(""), rereading, {}};
        EXPECT_EQ(streamed(file, options, true), expected) << memory;
        EXPECT_EQ(streamed(file, options, true, true), expected) << memory;
      }
    }
  });
}

// With LF line ends a CR right before the LF still ends the line when a line longer than
// the memory is read in pieces and a piece ends between the two.
TEST(Streaming, CrLfEndsALongLineWhereverAReadEnds) {
  TempDir dir;
  for (std::size_t n = 1; n < 600; ++n) {
    const std::string pad(n, 'p');
    const std::string file = dir.write("in.csv", "a\r\n" + pad + "\r\nb\r\n");
    for (const Rereading rereading : {Rereading::Never, Rereading::Always}) {
      const BatchOptions options{LineEnds::Lf, 256, dir.path(""), rereading, {}};
      ASSERT_EQ(streamed(file, options, true), "a," + pad + ",b\n") << n;
    }
  }
}

// A file read again that grows, shrinks or is rewritten between two passes over it ends
// the transpose with an error, whichever pass it happens after: in the oldest format, and
// in a quoted one where a cut or a rewrite leaves quoted fields open.
TEST(Streaming, InputChangedBetweenPassesIsAnError) {
  std::string oldest;
  std::string quoted;
  for (int line = 0; line < 400; ++line) {
    oldest += "some,fields,of,a,line," + std::to_string(line) + "\r\n";
    quoted += "\"some,\nquoted\",\"\"\"fields\"\"\",of," + std::to_string(line) + "\n";
  }
  const struct {
    const char* name;
    void (*change)(const std::string& file, const std::string& bytes);
  } changes[] = {
      {"grown", [](const std::string& file,
                   const std::string&) { std::ofstream(file, std::ios::app) << "more\r\n"; }},
      {"cut short", [](const std::string& file,
                       const std::string&) { std::filesystem::resize_file(file, 100); }},
      {"emptied",
       [](const std::string& file, const std::string&) { std::filesystem::resize_file(file, 0); }},
      {"rewritten",
       [](const std::string& file, const std::string& bytes) {
         std::string other = bytes;
         std::replace(other.begin(), other.end(), ',', ';');
         std::replace(other.begin(), other.end(), '"', 'x');
         std::ofstream(file, std::ios::in | std::ios::out) << other;
         const auto later = std::filesystem::last_write_time(file) + std::chrono::seconds(1);
         std::filesystem::last_write_time(file, later);
       }},
  };
  // Read again in passes, or once in memory where the file is mapped.
  const struct {
    const char* name;
    std::size_t memory;
    Rereading rereading;
    int passes;
  } ways[] = {{"read again", 4096, Rereading::Always, 2},
              {"in memory", std::size_t{1} << 30, Rereading::Auto, 1}};
  for (const bool own : {false, true}) {
    const std::string& bytes = own ? quoted : oldest;
    for (const auto& change : changes) {
      for (const auto& way : ways) {
        for (int afterPass = 1; afterPass <= way.passes; ++afterPass) {
          for (const bool positional : {false, true}) {
            SCOPED_TRACE(std::string(own ? "quoted, " : "") + change.name + ", " + way.name +
                         ", after pass " + std::to_string(afterPass) +
                         (positional ? ", written in pieces" : ""));
            TempDir dir;
            const std::string file = dir.write("in.csv", bytes);
            int passes = 0;
            BatchOptions options{
                own ? LineEnds::Lf : LineEnds::Cr, way.memory, dir.path(""), way.rereading, {}};
            options.ownFormat = options.quoted = own;
            options.afterPass = [&] {
              if (++passes == afterPass) change.change(file, bytes);
            };
            try {
              streamed(file, options, true, positional);
              ADD_FAILURE() << "no error";
            } catch (const EBatchFileError& e) {
              EXPECT_EQ(e.Message, "The file changed while it was being read");
              EXPECT_EQ(std::string(e.what()).find("cannot read '" + file + "'"), 0u) << e.what();
            }
          }
        }
      }
    }
  }
}

// A file small enough to map whose line starts do not fit beside it goes through
// temporary files in bands taken straight from the mapping.
TEST(StreamingMatchesTheWindow, MappedFileInSeveralBands) {
  std::string bytes;
  for (int line = 0; line < 5000; ++line) bytes += line % 7 ? "a,b\r\n" : "c\r\n";
  bytes += "d,e,f";
  TempDir dir;
  const std::string file = dir.write("in.csv", bytes);
  const BatchOptions options{LineEnds::Cr, 64 << 10, dir.path(""), Rereading::Auto, {}};
  EXPECT_EQ(streamed(file, options, true), windowResult(dir, file, true));
}

// ---- The command line -------------------------------------------------------------

namespace {

struct ShellRun {
  int status;
  std::string out;
  std::string err;
};

// Runs a bash command line in dir, with $CLI naming the tool.
ShellRun shell(const TempDir& dir, const std::string& command) {
  const std::string line = "cd '" + dir.path("") + "' && CLI='" + CSVROTATE_CLI + "' bash -c '" +
                           command + "' >" + dir.path(".out") + " 2>" + dir.path(".err");
  const int status = std::system(line.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, TempDir::read(dir.path(".out")),
          TempDir::read(dir.path(".err"))};
}

}  // namespace

TEST(BatchTool, WorksInAPipeline) {
  TempDir dir;
  const struct {
    const char* command;
    const char* out;
  } cases[] = {
      {"printf \"a,b\\r\\nc,d\\r\\n\" | $CLI transpose - - | cat", "a,c\r\nb,d\r\n"},
      {"printf \"a,b\\nc,d\\r\\ne\\n\" | $CLI --lf transpose - - | cat", "a,c,e\nb,d,\n"},
      {"printf \"a,b\\nc\\n\" | $CLI --lf copy - -", "a,b\nc,\n"},
      {"printf \"a,b\\nc\\n\" | $CLI --crlf copy - -", "a,b\nc\n\r\n"},  // LF is text.
      {"printf \"a,b\\nc\\n\" | $CLI copy - -", "a,b\nc\n"},             // LF lines, kept as read.
      {"printf \"1,2\\n3\\n\" | $CLI --lf --memory 1K transpose - - | $CLI --lf transpose - -",
       "1,2\n3,\n"},
      {"printf \"x,y\\r\\n\" > in.csv && $CLI transpose in.csv out.csv && cat out.csv",
       "x\r\ny\r\n"},
  };
  for (const auto& c : cases) {
    const ShellRun run = shell(dir, c.command);
    EXPECT_EQ(run.status, 0) << c.command << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << c.command;
  }
}

TEST(BatchTool, ErrorsNameTheFileAndItsRole) {
  TempDir dir;
  dir.write("in.csv", std::string(5000, 'a') + "\r\nb\r\n");
  const std::string ro = dir.write("ro.csv", "keep");
  chmod(ro.c_str(), 0444);
  const struct {
    const char* command;
    const char* err;
  } cases[] = {
      {"$CLI transpose none.csv out.csv", "cannot read 'none.csv': File not found."},
      {"$CLI copy in.csv missing/x.csv", "cannot write 'missing/x.csv': Invalid filename."},
      {"$CLI transpose in.csv ro.csv", "cannot write 'ro.csv': File access denied."},
      {"$CLI transpose in.csv .", "cannot write '.': File access denied."},
      {"TMPDIR=nowhere $CLI --memory 1K transpose in.csv out.csv",
       "cannot write a temporary file in $TMPDIR ('nowhere'): Invalid filename."},
      {"$CLI transpose . out.csv", "cannot read '.': File access denied."},
  };
  for (const auto& c : cases) {
    const ShellRun run = shell(dir, c.command);
    EXPECT_EQ(run.status, 1) << c.command;
    EXPECT_EQ(run.err, std::string("csvrotate-cli: ") + c.err + "\n") << c.command;
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.csv"))) << c.command;
    EXPECT_EQ(TempDir::read(ro), "keep");
  }
}

// Standard input and output have no name of their own: a failure says which one it was.
TEST(BatchTool, FailingStandardStreamsAreNamed) {
  TempDir dir;
  dir.write("in.csv", "a,b\r\n");
  const struct {
    const char* command;
    const char* err;
  } cases[] = {
      {"$CLI copy - out.csv < .", "cannot read standard input: File access denied."},
      {"$CLI transpose - out.csv < .", "cannot read standard input: File access denied."},
      {"$CLI copy in.csv - > /dev/full", "cannot write standard output: I/O error 28."},
      {"$CLI transpose in.csv - > /dev/full", "cannot write standard output: I/O error 28."},
      {"$CLI --memory 1K transpose in.csv - > /dev/full",
       "cannot write standard output: I/O error 28."},
  };
  for (const auto& c : cases) {
    const ShellRun run = shell(dir, c.command);
    EXPECT_EQ(run.status, 1) << c.command;
    EXPECT_EQ(run.err, std::string("csvrotate-cli: ") + c.err + "\n") << c.command;
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.csv"))) << c.command;
  }
}

// With LF line ends a CR is text, the last byte of the input too, whichever way it comes.
TEST(BatchTool, CopyKeepsALastLoneCrWithLfLineEnds) {
  TempDir dir;
  dir.write("in.csv", "a\r,b\r\nc\r");
  for (const char* command :
       {"$CLI --lf copy in.csv -", "$CLI --lf copy - - < in.csv", "cat in.csv | $CLI --lf copy - -",
        "$CLI --lf --memory 1K copy in.csv -", "cat in.csv | $CLI --lf --memory 1K copy - -"}) {
    const ShellRun run = shell(dir, command);
    EXPECT_EQ(run.status, 0) << command << "\n" << run.err;
    EXPECT_EQ(run.out, "a\r,b\nc\r,\n") << command;
  }
}

TEST(BatchTool, WrongUsageExitsWithTwo) {
  TempDir dir;
  for (const char* command : {"$CLI", "$CLI rotate a b", "$CLI transpose a", "$CLI --fast copy a b",
                              "$CLI --memory 12Q transpose a b", "$CLI --memory 100 copy a b"}) {
    const ShellRun run = shell(dir, command);
    EXPECT_EQ(run.status, 2) << command;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << command;
  }
  const ShellRun help = shell(dir, "$CLI --help");
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"transpose", "copy", "'-'", "--lf", "--crlf", "--quotes", "--no-quotes",
                           "--memory", "CR LF", "byte-order mark", "$TMPDIR", "Exit status"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const ShellRun version = shell(dir, "$CLI --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("csvrotate-cli ")) << version.out;
}

TEST(BatchTool, ClosedOutputPipeEndsQuietly) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += "some,cells,of,text\r\n";
  dir.write("in.csv", bytes);
  for (const char* memory : {"", "--memory 64K"}) {
    const ShellRun run =
        shell(dir, std::string("$CLI ") + memory +
                       " transpose in.csv - | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(run.status, 1) << memory;
    EXPECT_EQ(run.err, "") << memory;
  }
}

// A file transposed onto a second link of itself is written in place; it must be read
// whole first, not again while its new bytes go in.
TEST(BatchTool, TransposesAFileOntoALinkOfItself) {
  TempDir dir;
  std::string bytes;
  for (int line = 0; line < 3000; ++line) {
    for (int field = 0; field < 50; ++field) bytes += "field" + std::to_string(line) + ",";
    bytes += "end\r\n";
  }
  dir.write("in.csv", bytes);
  ASSERT_EQ(shell(dir, "$CLI transpose in.csv expected.csv && ln in.csv link.csv").status, 0);
  // Streamed through temporary files, and in memory.
  for (const char* memory : {"--memory 512K", "--memory 1G"}) {
    const ShellRun run = shell(dir, "cp in.csv before.csv && $CLI " + std::string(memory) +
                                        " transpose in.csv link.csv && cmp expected.csv in.csv && "
                                        "cat before.csv > in.csv");
    EXPECT_EQ(run.status, 0) << memory << ": " << run.err;
  }
}

// Only the window keeps the grid's limit of 2^20 lines and fields.
TEST(BatchTool, TablesBeyondTheGrid) {
  TempDir dir;
  const std::size_t lines = (std::size_t{1} << 20) + 3;
  std::string tall;
  for (std::size_t i = 0; i < lines; ++i) tall += "x\r\n";
  dir.write("tall.csv", tall);
  dir.write("wide.csv", std::string(lines - 1, ','));
  for (const char* memory : {"", "--memory 256K", "--memory 4M"}) {
    const std::string options = std::string(" ") + memory + " ";
    const ShellRun a = shell(dir, "$CLI" + options + "transpose tall.csv t.csv && $CLI" + options +
                                      "transpose t.csv back.csv && cmp tall.csv back.csv");
    EXPECT_EQ(a.status, 0) << memory << a.err;
    EXPECT_EQ(std::filesystem::file_size(dir.path("t.csv")), 2 * lines + 1);
    const ShellRun b = shell(dir, "$CLI" + options + "transpose wide.csv - | wc -l");
    EXPECT_EQ(b.out, std::to_string(lines) + "\n") << memory << b.err;
  }
}
