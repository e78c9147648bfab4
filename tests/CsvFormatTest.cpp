// Tables in the formats other programs write: LF lines, quoted fields, a byte-order mark,
// no last line end, semicolons, tabs and pipes. Checked against a plain reference reader
// written for the tests.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "app/BatchIO.h"
#include "app/TableFiles.h"
#include "basegrid/FieldText.h"
#include "csv/FormatDetect.h"
#include "csv/QuotedScanner.h"
#include "csv/SegmentedLoad.h"
#include "csv/SeparatorRule.h"
#include "csv/TableScanner.h"
#include "support/RefReader.h"
#include "support/TestSupport.h"

namespace {

// What the grid holds, row by row, as wide as each row was stored (up to the counts).
Table gridFields(const TStringGrid& g) {
  Table t;
  for (int r = 0; r < g.RowCount(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < g.ColCount(); ++c) row.push_back(g.Cells(c, r));
    t.push_back(row);
  }
  return t;
}

struct StringWriter final : ByteWriter {
  void Write(const char* data, std::size_t size) override { bytes.append(data, size); }
  std::string bytes;
};

// Loads the file and gives what a save writes (without the disk's flushes).
std::string loadSaveFile(const std::string& file, TStringGrid& g) {
  LoadGrid(g, file);
  StringWriter out;
  WriteTable(g, out);
  return out.bytes;
}

// The same for a file of these bytes.
std::string loadSave(const std::string& bytes, TStringGrid& g) {
  const TempDir dir;
  return loadSaveFile(dir.write("in.csv", bytes), g);
}

struct FormatCase {
  const char* name;
  std::string bytes;
  LineBreak lineBreak;
  bool quoted;
  Table values;
  bool sameBytes = true;  // Saving without an edit gives the file back.
  char separator = ',';
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

const LineBreak kLf = LineBreak::Lf;
const LineBreak kCrLf = LineBreak::CrLf;
const LineBreak kCr = LineBreak::Cr;

}  // namespace

class FormatCases : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatCases, LoadShowsTheValuesAndSaveGivesTheBytesBack) {
  const FormatCase& c = GetParam();
  TStringGrid g;
  const std::string saved = loadSave(c.bytes, g);
  EXPECT_EQ(g.Format().Break, c.lineBreak);
  EXPECT_EQ(g.Format().Quoted, c.quoted);
  EXPECT_EQ(g.Format().Separator, c.separator);
  Table values;
  for (const auto& row : gridFields(g)) {
    values.emplace_back();
    for (const auto& f : row) values.back().push_back(FieldValue(f, g.Format()));
  }
  EXPECT_EQ(values, c.values);
  if (c.sameBytes) {
    EXPECT_EQ(saved, c.bytes);
  }
  // The reference agrees on the format and the fields.
  const RefTable ref = refRead(c.bytes);
  EXPECT_EQ(g.Format().Break, ref.format.Break);
  EXPECT_EQ(g.Format().Quoted, ref.format.Quoted);
  EXPECT_EQ(g.Format().Separator, ref.format.Separator);
  EXPECT_EQ(gridFields(g), padded(ref.fields));
}

namespace {

std::string times(int n, const std::string& s) {
  std::string all;
  for (int i = 0; i < n; ++i) all += s;
  return all;
}

Table rows(int n, const std::vector<std::string>& row) {
  return Table(static_cast<std::size_t>(n), row);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Separators, FormatCases,
    ::testing::Values(
        // A separator other than the comma is read quoted even without a quote in the file.
        FormatCase{"SemicolonsAndDecimalCommas",
                   "Name;Betrag\r\nAnna;12,50\r\nBob;3,10\r\n",
                   kCrLf,
                   true,
                   {{"Name", "Betrag"}, {"Anna", "12,50"}, {"Bob", "3,10"}},
                   true,
                   ';'},
        FormatCase{"Tabs",
                   "a b\tc, d\n15\t\"x\ty\"\n",
                   kLf,
                   true,
                   {{"a b", "c, d"}, {"15", "x\ty"}},
                   true,
                   '\t'},
        FormatCase{"PipesNoLastLineEnd",
                   "\"a|b\"|c;d\r\ne|\r\n|f",
                   kCrLf,
                   true,
                   {{"a|b", "c;d"}, {"e", ""}, {"", "f"}},
                   true,
                   '|'},
        FormatCase{"SemicolonWithBom",
                   "\xEF\xBB\xBFx;y\n1;2\n",
                   kLf,
                   true,
                   {{"x", "y"}, {"1", "2"}},
                   true,
                   ';'},
        // Both split every line evenly: the comma wins.
        FormatCase{"CommaWinsATie", "a;b,c\nd;e,f\n", kLf, true, {{"a;b", "c"}, {"d;e", "f"}}},
        FormatCase{"OldestFormatWithSemicolonsInCells",
                   "a;b,c\r\nd,e;f\r\n",
                   kCrLf,
                   false,
                   {{"a;b", "c"}, {"d", "e;f"}}},
        // One line in ten may differ in a ragged table; one in three may not.
        FormatCase{"RaggedSemicolons", times(9, "x;y;z\n") + "w\n", kLf, true,
                   [] {
                     Table t = rows(9, {"x", "y", "z"});
                     t.push_back({"w", "", ""});
                     return t;
                   }(),
                   true, ';'},
        FormatCase{"TooRaggedIsComma", times(8, "x;y;z\n") + "w\nv\n", kLf, true,
                   [] {
                     Table t = rows(8, {"x;y;z"});
                     t.push_back({"w"});
                     t.push_back({"v"});
                     return t;
                   }()},
        FormatCase{"QuotedLineBreaksAndEmptyLinesDoNotCount",
                   "a\t\"1\n2\n3\"\n\nb\tc\n",
                   kLf,
                   true,
                   {{"a", "1\n2\n3"}, {"", ""}, {"b", "c"}},
                   true,
                   '\t'}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    CsvFiles, FormatCases,
    ::testing::Values(
        FormatCase{"LfLines", "a,b\nc,d\n", kLf, true, {{"a", "b"}, {"c", "d"}}},
        FormatCase{"LfNoLastLineEnd", "a,b\nc,d", kLf, true, {{"a", "b"}, {"c", "d"}}},
        FormatCase{"CrLfLines", "a,b\r\nc,d\r\n", kCrLf, false, {{"a", "b"}, {"c", "d"}}},
        FormatCase{"CrOnlyIsSavedWithCrLf", "a\rb\r", kCrLf, false, {{"a"}, {"b"}}, false},
        FormatCase{"QuotedCrOnlyKeepsLoneCrs",
                   "\"a,1\",b\r\"c\r\nd\",e\r",
                   kCr,
                   true,
                   {{"a,1", "b"}, {"c\r\nd", "e"}}},
        FormatCase{"QuotedCrOnlyNoLastLineEnd", "\"a\"\rb", kCr, true, {{"a"}, {"b"}}},
        // One CR LF among lone CRs: the lines are written with CR LF, as before.
        FormatCase{
            "QuotedMixedCrAndCrLf", "\"a\"\rb\r\nc\r\n", kCrLf, true, {{"a"}, {"b"}, {"c"}}, false},
        FormatCase{"Bom", "\xEF\xBB\xBFx,y\n1,2\n", kLf, true, {{"x", "y"}, {"1", "2"}}},
        FormatCase{"BomClassic", "\xEF\xBB\xBFx,y\r\n", kCrLf, false, {{"x", "y"}}},
        FormatCase{"QuotedComma", "\"Doe, John\",5\n", kLf, true, {{"Doe, John", "5"}}},
        FormatCase{"QuotedCommaCrLf",
                   "\"Doe, John\",5\r\nx,y\r\n",
                   kCrLf,
                   true,
                   {{"Doe, John", "5"}, {"x", "y"}}},
        FormatCase{"QuotedLineBreaks",
                   "\"a\nb\",\"c\r\nd\"\nz,w\n",
                   kLf,
                   true,
                   {{"a\nb", "c\r\nd"}, {"z", "w"}}},
        FormatCase{"DoubledQuotes", "\"say \"\"hi\"\"\",x\n", kLf, true, {{"say \"hi\"", "x"}}},
        FormatCase{"EmptyQuoted", "\"\",\"\"\n", kLf, true, {{"", ""}}},
        FormatCase{"QuoteInsideBareField", "5\" disk,\"a,b\"\n", kLf, true, {{"5\" disk", "a,b"}}},
        FormatCase{"MalformedMakesItPlain",
                   "\"a\"b,c\r\n\"d\r\n",
                   kCrLf,
                   false,
                   {{"\"a\"b", "c"}, {"\"d", ""}},
                   false},
        FormatCase{"MalformedLfKeepsLf", "\"a\"b,c\n", kLf, false, {{"\"a\"b", "c"}}},
        FormatCase{"UnterminatedAtEnd", "a,\"b\n", kLf, false, {{"a", "\"b"}}},
        FormatCase{"Ragged",
                   "a,b,c\nd\ne,f\n",
                   kLf,
                   true,
                   {{"a", "b", "c"}, {"d", "", ""}, {"e", "f", ""}}},
        FormatCase{"EmptyLinesInLf", "a\n\nb\n", kLf, true, {{"a"}, {""}, {"b"}}},
        FormatCase{"OnlyQuotes", "\"\"\"\"\n", kLf, true, {{"\""}}},
        FormatCase{
            "CtrlZIsTextWithQuoting", "a\x1a,b\nc\n", kLf, true, {{"a\x1a", "b"}, {"c", ""}}},
        // The closing quote is the last byte of a 64-byte block; what follows it decides.
        FormatCase{"ClosingQuoteEndsABlockThenText",
                   "a,\"" + std::string(60, 'q') + "\"x\n",
                   kLf,
                   false,
                   {{"a", "\"" + std::string(60, 'q') + "\"x"}}},
        FormatCase{"ClosingQuoteEndsABlockThenComma",
                   "a,\"" + std::string(60, 'q') + "\",x\n",
                   kLf,
                   true,
                   {{"a", std::string(60, 'q'), "x"}}},
        FormatCase{"QuotedCrInLfFile", "\"a\rb\"\n", kLf, true, {{"a\rb"}}},
        FormatCase{
            "LfAfterClosingQuoteInCrFile", "\"a\"\nb\r\n", kCrLf, false, {{"\"a\"\nb"}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvFormat, EditingOneCellChangesOnlyItsField) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string value;
    std::string expected;
  } cases[] = {
      {"bare stays bare", "a,b\nc,d", "x", "a,x\nc,d"},
      {"quoted stays quoted", "a,\"b\"\nc,d", "x", "a,\"x\"\nc,d"},
      {"comma gets quotes", "a,b\nc,d\n", "1,5", "a,\"1,5\"\nc,d\n"},
      {"quote doubled", "a,b\r\n\"q\",d\r\n", "say \"hi\"", "a,\"say \"\"hi\"\"\"\r\n\"q\",d\r\n"},
      {"line break gets quotes", "a,b\n", "1\n2", "a,\"1\n2\"\n"},
      {"semicolon gets quotes", "a;b\nc;d\n", "1;5", "a;\"1;5\"\nc;d\n"},
      {"comma is text between semicolons", "a;b\r\nc;d\r\n", "1,5", "a;1,5\r\nc;d\r\n"},
      {"tab gets quotes", "a\tb\nc\td", "x\ty", "a\t\"x\ty\"\nc\td"},
      {"pipe gets quotes", "a|b\nc|d\n", "|", "a|\"|\"\nc|d\n"},
      {"bom and ragged kept",
       "\xEF\xBB\xBF"
       "a,b,c\nd\n",
       "x",
       "\xEF\xBB\xBF"
       "a,x,c\nd\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    GridProbe g;
    LoadGrid(g, dir.write("in.csv", c.bytes));
    g.SetOptions(g.Options() | goEditing);
    g.FocusCell(1, 0, false);
    g.ShowEditor();
    g.EditorTextChanged(c.value);
    g.HideEditor();
    SaveGrid(g, dir.path("out.csv"));
    EXPECT_EQ(TempDir::read(dir.path("out.csv")), c.expected);
  }
}

TEST(CsvFormat, EditorShowsTheValueAndClassicTablesRefuseWhatTheyCannotHold) {
  TempDir dir;
  GridProbe g;
  LoadGrid(g, dir.write("in.csv", "\"Doe, John\",x\n"));
  g.SetOptions(g.Options() | goEditing);
  g.FocusCell(0, 0, false);
  g.ShowEditor();
  EXPECT_EQ(g.Editor().Text, "Doe, John");
  g.HideEditor();
  EXPECT_EQ(g.Cells(0, 0), "\"Doe, John\"");

  ScriptedDialogs dialogs;
  LoadGrid(g, dir.write("old.csv", "a,b\r\n"));
  g.FocusCell(0, 0, false);
  g.type("1,2");
  EXPECT_EQ(dialogs.beeps(), 1);
  g.EditorTextChanged("12\x1a\r3,");  // Pasted: what the file cannot hold is dropped.
  g.HideEditor();
  EXPECT_EQ(g.Cells(0, 0), "123");
  EXPECT_EQ(dialogs.beeps(), 2);
}

// A table of another separator whose quotes do not pair up has no quoting: its separator
// cannot be typed, a comma can.
TEST(CsvFormat, UnquotedTableRefusesItsSeparator) {
  TempDir dir;
  GridProbe g;
  ScriptedDialogs dialogs;
  LoadGrid(g, dir.write("in.csv", "\"a\"b;c\r\nd;e\r\n"));
  ASSERT_EQ(g.Format().Separator, ';');
  ASSERT_FALSE(g.Format().Quoted);
  g.SetOptions(g.Options() | goEditing);
  g.FocusCell(1, 1, false);
  g.type("1;2");
  EXPECT_EQ(dialogs.beeps(), 1);
  g.EditorTextChanged("3,4;5");  // Pasted: the separator is dropped.
  g.HideEditor();
  EXPECT_EQ(g.Cells(1, 1), "3,45");
  SaveGrid(g, dir.path("out.csv"));
  EXPECT_EQ(TempDir::read(dir.path("out.csv")), "\"a\"b;c\r\nd;3,45\r\n");
}

TEST(CsvFormat, RotatingTwiceGivesTheBytesBack) {
  const std::string files[] = {
      "a;\"b;c\"\r\nd;e\r\n",
      "x\ty\tz\n1\t2\t3",
      "p|q\r\nr|s\r\n",
      "\xEF\xBB\xBF"
      "h1,\"h, 2\",h3\n1,\"x\ny\",3\n4,5,6",
      "a,b\r\nc,d\r\n",
      "\"q\",r\r\ns,\"t\"\"\"\r\n",
      "a,b,c\nd,e,f\n",
  };
  for (const std::string& bytes : files) {
    TempDir dir;
    TStringGrid g;
    LoadGrid(g, dir.write("in.csv", bytes));
    RotateGrid(g);
    SaveGrid(g, dir.path("once.csv"));
    TStringGrid h;
    LoadGrid(h, dir.path("once.csv"));
    EXPECT_EQ(h.Format(), g.Format());
    RotateGrid(g);
    SaveGrid(g, dir.path("twice.csv"));
    EXPECT_EQ(TempDir::read(dir.path("twice.csv")), bytes);
  }
}

TEST(CsvFormat, RandomFilesReadAsTheReferenceReadsThemAndComeBack) {
  std::mt19937 rng(20261217);
  // Random bytes, with one more separator in some rounds; and tables written with a
  // random separator, their fields holding the others.
  const std::string others[] = {"", ";", "\t", "|;"};
  std::uniform_int_distribution<int> length(0, 160);
  // A file in memory: on a busy disk, writing thousands of small files is most of the time.
  const MemoryFile file;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    if (round % 7 == 0) bytes = "\xEF\xBB\xBF";
    if (round % 4 == 3) {
      const char separator = kSeparators[rng() % 4];
      const Table fields = randomSeparatedFields(rng, separator, 1 + static_cast<int>(rng() % 9),
                                                 1 + static_cast<int>(rng() % 5), 6, rng() % 2);
      bytes += refWrite(fields, separator, rng() % 2 ? "\n" : "\r\n", rng() % 3 != 0);
    } else {
      const std::string alphabet = "ab,\"\r\n\x1a" + others[round % 4];
      for (int i = length(rng); i > 0; --i) bytes += alphabet[rng() % alphabet.size()];
    }
    SCOPED_TRACE(::testing::PrintToString(bytes));
    TStringGrid g;
    const std::string saved = loadSaveFile(file.write(bytes), g);
    const RefTable ref = refRead(bytes);
    ASSERT_EQ(g.Format().Break, ref.format.Break);
    ASSERT_EQ(g.Format().Quoted, ref.format.Quoted);
    ASSERT_EQ(g.Format().Bom, ref.format.Bom);
    ASSERT_EQ(g.Format().Separator, ref.format.Separator);
    ASSERT_EQ(gridFields(g), padded(ref.fields));
    // LF and quoted tables come back byte for byte (CR files when every line ends in CR LF).
    const bool crLfOnly = [&] {
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) return false;
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
      }
      return true;
    }();
    if (!g.Format().Classic() && (g.Format().Break == LineBreak::Lf || crLfOnly)) {
      ASSERT_EQ(saved, bytes);
    }
    // Whatever the bytes, what was saved comes back from a load and a save, and reads as
    // the same table unless a classic table's cells now read as quoted fields or split at
    // another separator.
    TStringGrid h;
    ASSERT_EQ(loadSaveFile(file.write(saved), h), saved);
    if (h.Format().Quoted == g.Format().Quoted && h.Format().Separator == g.Format().Separator) {
      ASSERT_EQ(gridFields(h), gridFields(g));
    }
  }
}

namespace {

// Collects what a scanner hands on: the fields of each line, pieces joined.
struct CollectingSink {
  void Piece(const char* p, std::size_t n) { field.append(p, n); }
  void Field(const char* p, std::size_t n) {
    field.append(p, n);
    line.push_back(field);
    field.clear();
  }
  void EndLine() {
    lines.push_back(line);
    line.clear();
  }
  std::string field;
  std::vector<std::string> line;
  Table lines;
};

}  // namespace

// Files arrive in reads of any size: cut anywhere, the scanner and the format decision
// give what one piece gives, and what the reference reads.
TEST(CsvFormat, PiecesOfAnySizeReadAsTheWhole) {
  std::mt19937 rng(1217);
  std::uniform_int_distribution<int> cut(1, 70);
  for (int round = 0; round < 3000; ++round) {
    // Most files are made of whole fields, bare or quoted, so that quotes pair up; some
    // of them are tables of another separator.
    std::string bytes;
    if (round % 3 == 2) {
      const char separator = kSeparators[rng() % 4];
      const Table fields = randomSeparatedFields(rng, separator, 1 + static_cast<int>(rng() % 8),
                                                 1 + static_cast<int>(rng() % 4), 5, rng() % 2);
      bytes = refWrite(fields, separator, rng() % 2 ? "\n" : "\r\n", rng() % 2);
    } else {
      bytes = round % 3 ? randomWholeFields(rng, static_cast<int>(rng() % 26), 6, 3)
                        : randomBytes(rng, "ab,;\"\r\n", 200);
    }
    SCOPED_TRACE(::testing::PrintToString(bytes));
    FormatDetector whole;
    whole.Feed(bytes.data(), bytes.data() + bytes.size());
    const TableFormat format = whole.Finish();
    const RefTable ref = refRead(bytes);
    ASSERT_EQ(format.Break, ref.format.Break);
    ASSERT_EQ(format.Quoted, ref.format.Quoted);
    ASSERT_EQ(format.Separator, ref.format.Separator);
    if (format.Classic()) continue;
    const char lineEnd = format.Break == LineBreak::Lf ? '\n' : '\r';
    FormatDetector pieces;
    CollectingSink walked;
    QuotedScanner<CollectingSink> walker(walked, lineEnd, format.Quoted, format.Separator);
    // Quotes are paired by counting them when no bare field holds one.
    const bool counted = !whole.StrayQuotes();
    CollectingSink scanned;
    TableScanner<CollectingSink> scanner(
        scanned, ScanRules{format.Break == LineBreak::Lf ? LineEnds::Lf : LineEnds::Cr, false,
                           false, format.Quoted, format.Separator});
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min(bytes.size() - at, static_cast<std::size_t>(cut(rng)));
      std::string padded = bytes.substr(at, n) + std::string(kScanPadding, '"');
      pieces.Feed(padded.data(), padded.data() + n);
      walker.Feed(padded.data(), padded.data() + n);
      if (counted) scanner.Feed(padded.data(), padded.data() + n);
      at += n;
    }
    const TableFormat again = pieces.Finish();
    ASSERT_EQ(again.Break, format.Break);
    ASSERT_EQ(again.Quoted, format.Quoted);
    ASSERT_EQ(again.Separator, format.Separator);
    ASSERT_EQ(walker.Finish(), ref.format.FinalLineEnd);
    ASSERT_EQ(walked.lines, ref.fields);
    if (counted) {
      ASSERT_EQ(scanner.Finish(), ref.format.FinalLineEnd);
      ASSERT_EQ(scanned.lines, ref.fields);
    }
  }
}

// A part of the format that is given is kept, and the rest is decided for it as the
// plain definition says, whatever pieces the bytes come in.
TEST(CsvFormat, GivenPartsOfTheFormatAreKeptAndTheRestDecidedForThem) {
  std::mt19937 rng(1217);
  const std::string alphabet = "ab,;\"\r\n";
  std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
  std::uniform_int_distribution<int> length(0, 150);
  const std::optional<LineBreak> breaks[] = {std::nullopt, LineBreak::CrLf, LineBreak::Lf};
  const std::optional<bool> quotings[] = {std::nullopt, true, false};
  const std::optional<char> separators[] = {std::nullopt, ';', ','};
  for (int round = 0; round < 2000; ++round) {
    std::string body;
    for (int i = length(rng); i > 0; --i) body += alphabet[static_cast<std::size_t>(pick(rng))];
    const bool bom = round % 5 == 0;
    const std::string bytes = (bom ? "\xEF\xBB\xBF" : "") + body;
    SCOPED_TRACE(::testing::PrintToString(bytes));
    const bool hasLf = body.find('\n') != std::string::npos;
    const bool hasCr = body.find('\r') != std::string::npos;
    for (const auto& given : separators) {
      const char separator = given.value_or(refSeparator(body));
      const RefParse asLf = refParse(body, true, true, separator);
      const RefParse asCr = refParse(body, false, true, separator);
      for (const auto& lineBreak : breaks) {
        for (const auto& quoted : quotings) {
          bool lf = hasLf && (asLf.malformed || quoted == false ? !hasCr : !asLf.crOutside);
          if (lineBreak) lf = *lineBreak == LineBreak::Lf;
          const bool crQuotes = (asCr.quoteStart || separator != ',') && !asCr.malformed;
          const bool quotes = quoted.value_or(lf ? !asLf.malformed : crQuotes);
          // Decided quoted lines that all end in a lone CR keep it.
          const bool loneCr =
              !lineBreak && !lf && !quoted && quotes && asCr.crOutside && !asCr.crLfEnd;
          FormatDetector detector({lineBreak, quoted, std::nullopt, given});
          for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % 5, bytes.size() - at);
            detector.Feed(bytes.data() + at, bytes.data() + at + n);
            at += n;
          }
          const TableFormat format = detector.Finish();
          ASSERT_EQ(format.Break, lf ? LineBreak::Lf : loneCr ? LineBreak::Cr : LineBreak::CrLf);
          ASSERT_EQ(format.Quoted, quotes);
          ASSERT_EQ(format.Bom, bom);
          ASSERT_EQ(format.Separator, separator);
        }
      }
    }
  }
}

// Well-formed quoting is paired by counting quotes, 64 bytes at a time; only a quote
// that opens nothing sends a file to the slower field-by-field reading.
TEST(CsvFormat, WellFormedQuotesNeedNoFieldByFieldReading) {
  const std::string block(63, 'a');
  const struct {
    const char* name;
    std::string bytes;
    bool stray;
  } cases[] = {
      {"CR LF across a block, then a quoted field", block + "\r\n\"x,y\"\r\n", false},
      {"LF across a block, then a quoted field", block + "\n\"x,y\"\n", false},
      {"comma across a block", block + ",\"x\ny\"\n", false},
      {"doubled quote across a block", "\"" + std::string(62, 'q') + "\"\"z\",w\n", false},
      {"quote inside a bare field", "a,b\"c,\"d,e\"\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FormatDetector detector;
    detector.Feed(c.bytes.data(), c.bytes.data() + c.bytes.size());
    const TableFormat format = detector.Finish();
    EXPECT_TRUE(format.Quoted);
    EXPECT_EQ(detector.StrayQuotes(), c.stray);
  }
}

// The grid draws a quoted field's value, not its quotes.
TEST(CsvFormat, GridDrawsValues) {
  TempDir dir;
  TStringGrid g;
  LoadGrid(g, dir.write("in.csv", "\"a,b\",\"say \"\"hi\"\"\"\n"));
  RecordingCanvas canvas;
  g.Paint(canvas);
  std::vector<std::string> drawn;
  for (const auto& call : canvas.of(RecordingCanvas::Op::Text)) drawn.push_back(call.text);
  EXPECT_EQ(drawn, (std::vector<std::string>{"a,b", "say \"hi\""}));
}

// Rows made by Rotate are as wide as the table, whatever the rows it was made of.
TEST(CsvFormat, RotatedRaggedTableHasFullRows) {
  TempDir dir;
  for (const auto& [in, rotated] :
       {std::pair<std::string, std::string>{"a,b,c\nd\n", "a,d\nb,\nc,\n"},
        {"a\nb,c\nd\n", "a,b,d\n,c,\n"},
        {"a,b\nc\nd\ne,f,g\n", "a,c,d,e\nb,,,f\n,,,g\n"}}) {
    TStringGrid g;
    LoadGrid(g, dir.write("in.csv", in));
    RotateGrid(g);
    StringWriter out;
    WriteTable(g, out);
    EXPECT_EQ(out.bytes, rotated) << in;
  }
}

// A spreadsheet's semicolon file with decimal commas: three columns, not split at the
// commas, and saved without a comma added.
TEST(CsvFormat, SemicolonFileWithDecimalCommasKeepsItsColumnsAndBytes) {
  const std::string file = std::string(CSVROTATE_FIXTURES) + "/semicolon-decimal-commas.csv";
  const std::string bytes = TempDir::read(file);
  TempDir dir;
  GridProbe g;
  LoadGrid(g, file);
  EXPECT_EQ(DescribeFormat(g.Format()), "Western (cp1252), CR LF, quoted, semicolon");
  ASSERT_EQ(g.ColCount(), 3);
  ASSERT_EQ(g.RowCount(), 4);
  EXPECT_EQ(g.Cells(1, 1), "12,50");
  EXPECT_EQ(g.Cells(1, 2), "1.234,00");
  SaveGrid(g, dir.path("same.csv"));
  EXPECT_EQ(TempDir::read(dir.path("same.csv")), bytes);
  g.SetOptions(g.Options() | goEditing);
  g.FocusCell(1, 2, false);
  g.ShowEditor();
  g.EditorTextChanged("7,25");
  g.HideEditor();
  g.FocusCell(0, 3, false);
  g.ShowEditor();
  g.EditorTextChanged("Wei\xdf; Anna");
  g.HideEditor();
  SaveGrid(g, dir.path("edited.csv"));
  std::string expected = bytes;
  expected.replace(expected.find("1.234,00"), 8, "7,25");
  expected.replace(expected.find("Wei\xdf;"), 5, "\"Wei\xdf; Anna\";");
  EXPECT_EQ(TempDir::read(dir.path("edited.csv")), expected);
  RotateGrid(g);
  SaveGrid(g, dir.path("rotated.csv"));
  EXPECT_TRUE(TempDir::read(dir.path("rotated.csv"))
                  .starts_with("Name;M\xfcller;Schmidt;\"Wei\xdf; Anna\"\r\nBetrag (\x80);12,50;"));
}

// The separator is decided by the first 64 KiB of the text after a mark: a line cut off at
// that end does not count, a last line within it does; in one reading or in parts.
TEST(CsvFormat, SeparatorIsDecidedByTheFirstBytesOfTheText) {
  const std::size_t k = kSeparatorSample;
  for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
    for (const auto& [size, separator] :
         {std::pair{k - 1, ','}, std::pair{k, ';'}, std::pair{k + 1, ';'}}) {
      SCOPED_TRACE("text of " + std::to_string(size) + " bytes" +
                   (mark.empty() ? "" : " and a mark"));
      // One long line of two fields, then a line of one, which counts only within the text.
      const std::string bytes = mark + std::string(size - 4, 'x') + ";y\nz";
      EXPECT_EQ(refRead(bytes).format.Separator, separator);
      TempDir dir;
      const std::string file = dir.write("in.csv", bytes);
      for (const int workers : {1, 2}) {
        TStringGrid g;
        InjectLoadPlan(workers, 4096);
        LoadGrid(g, file);
        InjectLoadPlan(0, 0);
        EXPECT_EQ(g.Format().Separator, separator) << workers << " workers";
        EXPECT_EQ(g.ColCount(), separator == ';' ? 2 : 1);
      }
    }
  }
}
