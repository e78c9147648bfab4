// The batch transpose of tables in their own format (quoted fields, LF lines, a byte-order
// mark, no last line end) streams: in every memory budget, way of reading and scanning
// kernel its bytes are the window's, and what a plain reader makes of the transposed
// table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/TableFiles.h"
#include "batch/BatchCommand.h"
#include "batch/LineRules.h"
#include "csv/ByteScan.h"
#include "support/CaseName.h"
#include "support/RefReader.h"
#include "support/TestSupport.h"

namespace {

std::string windowTranspose(const TempDir& dir, const std::string& file) {
  TStringGrid grid;
  LoadGrid(grid, file);
  RotateGrid(grid);
  SaveGrid(grid, dir.path("window.csv"));
  return TempDir::read(dir.path("window.csv"));
}

const char* kernelName(ScanKernel k) {
  return k == ScanKernel::Portable ? "portable" : k == ScanKernel::Sse2 ? "sse2" : "avx2";
}

// Budgets that cut bands and passes inside quoted fields, a few bands, all in memory.
constexpr std::size_t kBudgets[] = {256, 4096, std::size_t{1} << 30};

void expectStreamsAsTheWindow(const std::string& bytes) {
  TempDir dir;
  const std::string in = dir.write("in.csv", bytes);
  const std::string window = windowTranspose(dir, in);
  EXPECT_EQ(window, refTranspose(bytes)) << "the window and the reference disagree";
  const ScanKernel best = ActiveScanKernel();
  for (ScanKernel k : {ScanKernel::Portable, ScanKernel::Sse2, ScanKernel::Avx2}) {
    if (!UseScanKernel(k)) continue;
    SCOPED_TRACE(kernelName(k));
    for (std::size_t memory : kBudgets) {
      for (const Rereading rereading : {Rereading::Never, Rereading::Auto, Rereading::Always}) {
        SCOPED_TRACE("memory " + std::to_string(memory) + ", rereading " +
                     std::to_string(static_cast<int>(rereading)));
        BatchOptions options;
        options.memory = memory;
        options.spillFolder = dir.path("");
        options.rereading = rereading;
        const std::string out = dir.path("out.csv");
        try {
          RunBatchCommand(BatchCommand::Transpose, in, out, options, {});
          EXPECT_EQ(TempDir::read(out), window);
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
        }
      }
    }
  }
  UseScanKernel(best);
}

// A quoted field of n bytes holding commas, line breaks and doubled quotes.
std::string longQuoted(std::size_t n, const std::string& lineBreak) {
  std::string field = "\"";
  for (std::size_t i = 0; field.size() < n; ++i) {
    field += i % 3 == 0 ? "," : i % 3 == 1 ? lineBreak : "\"\"";
    field += 'v';
    field += std::to_string(i);
  }
  field += '"';
  return field;
}

std::string repeated(const std::string& s, int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += s;
  return all;
}

struct Case {
  const char* name;
  std::string bytes;
};

std::vector<Case> cases() {
  std::vector<Case> all = {
      {"lf quoted commas", "\"Doe, John\",1\n\"Roe, Jane\",2\n"},
      {"lf quoted line breaks", "a,\"x\ny\",\"p\r\nq\"\nb,c,d\n"},
      {"crlf quoted line breaks", "a,\"x\r\ny\",\"p\nq\"\r\nb,c,d\r\n"},
      {"doubled quotes", "\"say \"\"hi\"\"\",b\n\"\"\"\",\"\"\n"},
      {"no last line end", "a,\"b\nc\"\nd,\"e,f\""},
      {"crlf no last line end", "\"a,b\",c\r\nd,e"},
      {"crlf, last line ending in a lone LF, which is text", "\"a\",b\r\nc\n"},
      {"bom lf quoted",
       "\xEF\xBB\xBF"
       "\"a\",b\n\"c,d\",e\n"},
      {"bom crlf quoted no last line end",
       "\xEF\xBB\xBF"
       "\"a\r\n\",b\r\nc,\"d\""},
      {"bom oldest format",
       "\xEF\xBB\xBF"
       "a,b\r\nc,d\r\n\x1a"
       "e"},
      {"ragged quoted", "\"a\",b,c\nd\n,\"e\"\n\"f\",,,\"g\"\n"},
      {"ragged crlf quoted", "\"a\",b,c\r\nd\r\n,e,\"f\r\ng\"\r\n"},
      {"empty lines", "\n\n\"a\"\n\n"},
      {"lf ctrl-z text", "a,\x1a\nb,\"c\x1a\"\n"},
      {"ctrl-z text in a line longer than the memory",
       "a,\"" + std::string(600, 'x') + "\x1a,y\"\nb,c\n"},
      {"lf unquoted, malformed quote", "\"ab\"c,d\ne,f\n"},
      {"lf cr inside unquoted text forced by quoting", "a,\"b\rc\"\nd,e\n"},
      {"only quotes", "\"\"\"\"\n"},
      {"doubled quote before a comma inside", "\"a\"\",b\",c\n\"\"\",\"\n"},
      {"long quoted fields across bands", longQuoted(700, "\n") + ",x\n" + "y," +
                                              longQuoted(300, "\r\n") + "\nz\n" +
                                              longQuoted(1500, "\n")},
      // Blocks of separators without a quote, inside quotes from the blocks before.
      {"quoted field with no quote for a few blocks",
       "a,\"" + repeated("x,y\nz,\r\n", 30) + "\",b\nc,d\n"},
      {"long quoted fields crlf",
       longQuoted(600, "\r\n") + ",x\r\n" + "y," + longQuoted(900, "\n") + "\r\n"},
  };
  // Many short lines: the rows are gathered a group at a time, in bands of many lines.
  std::string many;
  for (int i = 0; i < 400; ++i) {
    many += "\"r" + std::to_string(i) + ",\"," + std::to_string(i) + ",\"x\ny\"\n";
  }
  all.push_back({"many short lines", many});
  // A row whose fields fill the room of the rows a pass gathers beside the one it writes:
  // the fields taken from that line go back, the comma inside a quoted one too.
  all.push_back({"a quoted comma before a row out of room",
                 repeated(",,,,,,,,,,,,,\",\",\"st, Season 1\"\r\n", 40)});
  // Other separators, the comma being text.
  all.push_back(
      {"semicolons and decimal commas, no quotes", repeated("Anna;12,50;x\r\nBob;3,1;\r\n", 30)});
  all.push_back({"quoted semicolons", repeated("\"a;b\";\"c\nd\";e,f\n", 40)});
  all.push_back({"tabs, a field holding one",
                 "h1\th2\n\"x\ty\"\t1,2\n" + repeated("p\t" + longQuoted(300, "\n") + "\n", 3)});
  all.push_back({"ragged pipes", repeated("a|b|c\r\n", 20) + "d\r\n|\"e|f\"|\r\n"});
  all.push_back({"a quoted semicolon before a row out of room",
                 repeated(";;;;;;;;;;;;;\";\";\"st; Season 1\"\r\n", 40)});
  return all;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class EveryCase : public ::testing::TestWithParam<Case> {};

TEST_P(EveryCase, AsTheWindowInEveryBudget) {
  expectStreamsAsTheWindow(GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(QuotedStream, EveryCase, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return caseName(info.param.name); });

// Random tables of short fields written in random formats: quoted or bare fields holding
// commas, quotes, CRs and LFs, ragged lines, a mark, either line end, a last line end or
// none.
TEST(QuotedStream, RandomTablesAsTheWindow) {
  std::uint32_t seed = 22;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const char alphabet[] = {'a', 'b', ',', '"', '\n', '\r', ' ', '\x1a', ';', '\t', '|'};
  for (int round = 0; round < 48; ++round) {
    const bool lf = next(2) == 0;
    const std::string lineEnd = lf ? "\n" : "\r\n";
    std::string bytes = next(4) == 0 ? "\xEF\xBB\xBF" : "";
    const std::size_t lines = 1 + next(30);
    // Every fourth table has another separator, and lines of one width, so that its
    // first bytes tell it.
    const char separator = round % 4 == 3 ? ";\t|"[next(3)] : ',';
    const std::size_t width = 2 + next(5);
    for (std::size_t line = 0; line < lines; ++line) {
      const std::size_t fields = separator == ',' ? 1 + next(6) : width;
      for (std::size_t f = 0; f < fields; ++f) {
        if (f != 0) bytes += separator;
        std::string value;
        for (std::size_t n = next(8); n > 0; --n) value += alphabet[next(sizeof alphabet)];
        if (next(3) == 0) {
          std::string field = "\"";
          for (char ch : value) field += ch == '"' ? std::string("\"\"") : std::string(1, ch);
          bytes += field + "\"";
        } else {
          // A bare field holds no separators, and no quotes (those stay in memory).
          for (char ch : value) {
            if (ch != separator && ch != '"' && ch != '\n' && ch != '\r') bytes += ch;
          }
        }
      }
      if (line + 1 < lines || next(2) == 0) bytes += lineEnd;
    }
    SCOPED_TRACE("round " + std::to_string(round) + ": " + bytes);
    expectStreamsAsTheWindow(bytes);
  }
}

// Where a well-formed field that starts at p ends, found byte by byte.
FieldEnd plainFieldEnd(const char* p, char separator, char lineEnd) {
  const char* q = p;
  if (*q == '"') {
    for (++q; !(q[0] == '"' && q[1] != '"'); q += q[0] == '"' ? 2 : 1) {
    }
    ++q;
  }
  while (*q != separator && *q != lineEnd) ++q;
  return {q, *q == separator};
}

// Fields of every length around the finder's 16-byte look and its 64-byte reach, quoted
// or bare, with separators and doubled quotes at every place inside them.
TEST(QuotedStream, FieldFinderEndsEveryFieldWhereAPlainWalkDoes) {
  std::uint32_t seed = 22;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const ScanKernel best = ActiveScanKernel();
  for (const auto& [separator, lineEnd] :
       {std::pair{',', '\n'}, std::pair{',', '\r'}, std::pair{';', '\n'}, std::pair{'\t', '\r'},
        std::pair{'|', '\n'}}) {
    SCOPED_TRACE(std::string("separator ") + separator);
    // Bare fields hold the other separators; quoted ones every separator.
    const std::string inner = std::string("ab\"\r\n") + separator + ",;\t|";
    std::string bytes;
    for (std::size_t length = 0; length < 150; ++length) {
      for (int quoted = 0; quoted < 2; ++quoted) {
        std::string field = quoted ? "\"" : "";
        while (field.size() + quoted < length) {
          char c =
              quoted ? inner[next(static_cast<std::uint32_t>(inner.size()))] : "ab,;\t|"[next(6)];
          if (!quoted && c == separator) c = 'a';
          field += c == '"' ? std::string("\"\"") : std::string(1, c);
        }
        if (quoted) field += '"';
        bytes += field + (next(3) == 0 ? lineEnd : separator);
      }
    }
    // What the band reader puts after the last line.
    bytes += lineEnd;
    bytes += '"';
    bytes += lineEnd;
    bytes += std::string(kScanPadding, 'x');
    LineRules rules;
    rules.ends = lineEnd == '\n' ? LineEnds::Lf : LineEnds::Cr;
    rules.quoted = true;
    rules.separator = separator;
    for (ScanKernel k : {ScanKernel::Portable, ScanKernel::Sse2, ScanKernel::Avx2}) {
      if (!UseScanKernel(k)) continue;
      SCOPED_TRACE(kernelName(k));
      WithRulesFinder(rules, [&](auto finder) {
        const char* end = bytes.data() + bytes.size() - kScanPadding - 2;
        for (const char* p = bytes.data(); p < end;) {
          const FieldEnd want = plainFieldEnd(p, separator, lineEnd);
          const FieldEnd got = decltype(finder)::Find(p, separator, lineEnd);
          ASSERT_EQ(got.at - bytes.data(), want.at - bytes.data()) << std::string(p, want.at);
          ASSERT_EQ(got.comma, want.comma);
          p = want.at + 1;
        }
      });
    }
  }
  UseScanKernel(best);
}

struct CliRun {
  int status;
  std::string err;
};

CliRun cli(const TempDir& dir, const std::string& arguments) {
  const std::string line =
      "cd '" + dir.path("") + "' && '" + CSVROTATE_CLI + "' " + arguments + " 2>.err";
  const int status = std::system(line.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, TempDir::read(dir.path(".err"))};
}

// A quoted table far bigger than the memory given goes through bands and passes whose
// ends fall inside quoted fields, through the real tool, as a named file and from a pipe.
TEST(QuotedStream, BiggerThanMemoryThroughTheTool) {
  TempDir dir;
  std::string bytes = "\xEF\xBB\xBF";
  for (int i = 0; i < 300; ++i) {
    bytes += "\"id " + std::to_string(i) + "\"," + longQuoted(40 + i % 90, "\n") + ",\"" +
             std::string(i % 7, 'q') + "\",plain" + std::to_string(i) + "\n";
  }
  const std::string in = dir.write("in.csv", bytes);
  const std::string expected = refTranspose(bytes);
  EXPECT_EQ(windowTranspose(dir, in), expected);
  for (const char* command :
       {"--memory 4K transpose in.csv out.csv", "--memory 16K transpose in.csv out.csv",
        "transpose in.csv out.csv"}) {
    SCOPED_TRACE(command);
    const CliRun run = cli(dir, command);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(TempDir::read(dir.path("out.csv")), expected);
  }
  const CliRun piped = cli(dir, "--memory 4K transpose - out.csv < in.csv");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(TempDir::read(dir.path("out.csv")), expected);
}

// A big file is transposed in the format its start shows while the whole is looked
// through: where the end shows another format, the output is still the window's, and
// written to standard output (where nothing can be taken back) too. Each case is a test
// of its own: a file bigger than the start looked at is a few seconds' work.
struct BigFileCase {
  const char* name;
  std::string lead;
  std::string head;  // Repeated for 5 MB.
  std::string tail;
};

void PrintTo(const BigFileCase& c, std::ostream* os) {
  *os << c.name;
}

// One quote that never closes, after a start that shows well-formed quoting: the guess
// made from the start would make the rest of the file one line as wide as all its fields,
// and is given up as soon as the whole file shows no quoting, not after writing that line
// out as columns. The test's time limit is what catches a run that does not stop.
TEST(QuotedStream, QuoteThatNeverClosesEndsWhereTheWholeFileIsKnown) {
  TempDir dir;
  const auto lines = [](int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) {
      text += std::to_string(i) + ",\"x," + std::to_string(i) + "\",z,w\n";
    }
    return text;
  };
  const std::string bytes = lines(0, 10000) + "1,\"never\n" + lines(10000, 300000);
  dir.write("in.csv", bytes);
  const std::string expected = refTranspose(bytes);
  for (const char* command : {"transpose in.csv out.csv", "--memory 16M transpose in.csv out.csv",
                              "transpose - out.csv <in.csv"}) {
    SCOPED_TRACE(command);
    const CliRun run = cli(dir, command);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(TempDir::read(dir.path("out.csv")) == expected);
  }
  // Quoting given: the quote runs to the next one, as the window reads it.
  TStringGrid grid;
  LoadGrid(grid, dir.path("in.csv"), nullptr, {std::nullopt, true, std::nullopt, std::nullopt});
  RotateGrid(grid);
  SaveGrid(grid, dir.path("window.csv"));
  const CliRun run = cli(dir, "--quotes transpose in.csv out.csv");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(TempDir::read(dir.path("out.csv")) == TempDir::read(dir.path("window.csv")));
}

class BigFileWhoseStartShowsAnotherFormat : public ::testing::TestWithParam<BigFileCase> {};

TEST_P(BigFileWhoseStartShowsAnotherFormat, TransposesAsTheWindow) {
  TempDir dir;
  const BigFileCase& c = GetParam();
  std::string bytes = c.lead;
  while (bytes.size() < (std::size_t{5} << 20)) bytes += c.head;
  bytes += c.tail;
  const std::string in = dir.write("in.csv", bytes);
  const std::string expected = windowTranspose(dir, in);
  EXPECT_EQ(expected, refTranspose(bytes));
  // In memory, and read again in passes.
  for (const char* memory : {"", "--memory 2M "}) {
    const CliRun named = cli(dir, std::string(memory) + "transpose in.csv out.csv");
    ASSERT_EQ(named.status, 0) << memory << named.err;
    EXPECT_TRUE(TempDir::read(dir.path("out.csv")) == expected) << memory;
  }
  const CliRun piped = cli(dir, "transpose in.csv - >out.csv");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(TempDir::read(dir.path("out.csv")) == expected);
}

INSTANTIATE_TEST_SUITE_P(
    QuotedStream, BigFileWhoseStartShowsAnotherFormat,
    ::testing::Values(
        BigFileCase{"CrOutsideQuotesGivesCrLines", "", "\"a long enough field\",b\n", "d\re,f\n"},
        BigFileCase{"QuoteInsideABareFieldGoesInMemory", "", "\"a\",b,c\n", "d\"e,f\ng,h\n"},
        BigFileCase{"MalformedQuotedFieldGivesNoQuoting", "", "\"a\",b,c\n", "\"d\"e,f\n"},
        BigFileCase{"QuotedFieldGivesQuoting", "", "a,b,c\n", "\"d,e\",f\n"},
        BigFileCase{"NoLastLineEnd", "", "\"a\",b,c\n", "d,e"},
        // Lines long enough that the passes over a file read again take few of them.
        BigFileCase{"QuoteInsideABareFieldAfterLongLines", "",
                    "\"a\",b," + std::string(190, 'c') + "\n", "d\"e,f\ng,h\n"},
        // No line of the start ends outside quotes.
        BigFileCase{"StartInsideOneQuotedField", "\"", "x\ny,z\n", "\",end\n1,2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file written over in place (its folder is read-only) would show a transpose in the
// format of a big file's start at once: it keeps its bytes until the whole file's format
// is known, here another line end.
TEST(QuotedStream, GuessIsNotWrittenOverAFileInPlace) {
  TempDir dir;
  std::string bytes;
  while (bytes.size() < (std::size_t{5} << 20)) bytes += "\"a long enough field\",b\n";
  bytes += "d\re,f\n";
  const std::string in = dir.write("in.csv", bytes);
  std::filesystem::create_directory(dir.path("locked"));
  const std::string out = dir.write("locked/out.csv", "old\n");
  ASSERT_EQ(chmod(dir.path("locked").c_str(), 0555), 0);
  BatchOptions options;
  options.memory = std::size_t{1} << 20;
  options.spillFolder = dir.path("");
  options.rereading = Rereading::Always;
  bool kept = true;
  options.afterPass = [&] { kept = kept && TempDir::read(out) == "old\n"; };
  RunBatchCommand(BatchCommand::Transpose, in, out, options, {});
  EXPECT_TRUE(kept) << "the start's transpose was written where it is seen";
  EXPECT_TRUE(TempDir::read(out) == windowTranspose(dir, in));
}

// More lines than the window's grid holds: a quoted table streams past its limit.
TEST(QuotedStream, TableBeyondTheGridTransposes) {
  TempDir dir;
  const std::size_t lines = 1100000;
  std::string bytes;
  bytes.reserve(lines * 4);
  for (std::size_t i = 0; i < lines; ++i) bytes += "\"a\"\n";
  dir.write("tall.csv", bytes);
  const CliRun run = cli(dir, "transpose tall.csv out.csv");
  ASSERT_EQ(run.status, 0) << run.err;
  std::string expected;
  expected.reserve(lines * 4);
  for (std::size_t i = 0; i < lines; ++i) expected += i == 0 ? "\"a\"" : ",\"a\"";
  const std::string out = TempDir::read(dir.path("out.csv"));
  EXPECT_EQ(out.size(), expected.size() + 1);
  EXPECT_TRUE(out == expected + "\n");
}

}  // namespace
