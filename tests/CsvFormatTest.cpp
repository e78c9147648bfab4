// Tables in the formats other programs write: LF lines, quoted fields, a byte-order mark,
// no last line end. Checked against a plain reference reader written for the tests.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "app/BatchIO.h"
#include "app/FormatDetect.h"
#include "app/QuotedScanner.h"
#include "app/TableFiles.h"
#include "app/TableScanner.h"
#include "basegrid/FieldText.h"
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
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

const LineBreak kLf = LineBreak::Lf;
const LineBreak kCrLf = LineBreak::CrLf;

}  // namespace

class FormatCases : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatCases, LoadShowsTheValuesAndSaveGivesTheBytesBack) {
  const FormatCase& c = GetParam();
  TStringGrid g;
  const std::string saved = loadSave(c.bytes, g);
  EXPECT_EQ(g.Format().Break, c.lineBreak);
  EXPECT_EQ(g.Format().Quoted, c.quoted);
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
  EXPECT_EQ(gridFields(g), padded(ref.fields));
}

INSTANTIATE_TEST_SUITE_P(
    CsvFiles, FormatCases,
    ::testing::Values(
        FormatCase{"LfLines", "a,b\nc,d\n", kLf, true, {{"a", "b"}, {"c", "d"}}},
        FormatCase{"LfNoLastLineEnd", "a,b\nc,d", kLf, true, {{"a", "b"}, {"c", "d"}}},
        FormatCase{"CrLfLines", "a,b\r\nc,d\r\n", kCrLf, false, {{"a", "b"}, {"c", "d"}}},
        FormatCase{"CrOnlyIsSavedWithCrLf", "a\rb\r", kCrLf, false, {{"a"}, {"b"}}, false},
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

TEST(CsvFormat, RotatingTwiceGivesTheBytesBack) {
  const std::string files[] = {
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
  const std::string alphabet = "ab,\"\r\n\x1a";
  std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
  std::uniform_int_distribution<int> length(0, 160);
  // A file in memory: on a busy disk, writing thousands of small files is most of the time.
  const MemoryFile file;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    if (round % 7 == 0) bytes = "\xEF\xBB\xBF";
    for (int i = length(rng); i > 0; --i) bytes += alphabet[static_cast<std::size_t>(pick(rng))];
    SCOPED_TRACE(::testing::PrintToString(bytes));
    TStringGrid g;
    const std::string saved = loadSaveFile(file.write(bytes), g);
    const RefTable ref = refRead(bytes);
    ASSERT_EQ(g.Format().Break, ref.format.Break);
    ASSERT_EQ(g.Format().Quoted, ref.format.Quoted);
    ASSERT_EQ(g.Format().Bom, ref.format.Bom);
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
    // the same table unless a classic table's cells now read as quoted fields.
    TStringGrid h;
    ASSERT_EQ(loadSaveFile(file.write(saved), h), saved);
    if (h.Format().Quoted == g.Format().Quoted) {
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
  for (int round = 0; round < 2000; ++round) {
    // Half the files are made of whole fields, bare or quoted, so that quotes pair up.
    const std::string bytes = round % 2 ? randomWholeFields(rng, static_cast<int>(rng() % 26), 6, 3)
                                        : randomBytes(rng, "ab,\"\r\n", 200);
    SCOPED_TRACE(::testing::PrintToString(bytes));
    FormatDetector whole;
    whole.Feed(bytes.data(), bytes.data() + bytes.size());
    const TableFormat format = whole.Finish();
    const RefTable ref = refRead(bytes);
    ASSERT_EQ(format.Break, ref.format.Break);
    ASSERT_EQ(format.Quoted, ref.format.Quoted);
    if (format.Classic()) continue;
    const char lineEnd = format.Break == LineBreak::Lf ? '\n' : '\r';
    FormatDetector pieces;
    CollectingSink walked;
    QuotedScanner<CollectingSink> walker(walked, lineEnd, format.Quoted);
    // Quotes are paired by counting them when no bare field holds one.
    const bool counted = !whole.StrayQuotes();
    CollectingSink scanned;
    TableScanner<CollectingSink> scanner(
        scanned, ScanRules{format.Break == LineBreak::Lf ? LineEnds::Lf : LineEnds::Cr, false,
                           false, format.Quoted});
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
  const std::string alphabet = "ab,\"\r\n";
  std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
  std::uniform_int_distribution<int> length(0, 150);
  const std::optional<LineBreak> breaks[] = {std::nullopt, LineBreak::CrLf, LineBreak::Lf};
  const std::optional<bool> quotings[] = {std::nullopt, true, false};
  for (int round = 0; round < 2000; ++round) {
    std::string body;
    for (int i = length(rng); i > 0; --i) body += alphabet[static_cast<std::size_t>(pick(rng))];
    const bool bom = round % 5 == 0;
    const std::string bytes = (bom ? "\xEF\xBB\xBF" : "") + body;
    SCOPED_TRACE(::testing::PrintToString(bytes));
    const bool hasLf = body.find('\n') != std::string::npos;
    const bool hasCr = body.find('\r') != std::string::npos;
    const RefParse asLf = refParse(body, true, true);
    const RefParse asCr = refParse(body, false, true);
    for (const auto& lineBreak : breaks) {
      for (const auto& quoted : quotings) {
        bool lf = hasLf && (asLf.malformed || quoted == false ? !hasCr : !asLf.crOutside);
        if (lineBreak) lf = *lineBreak == LineBreak::Lf;
        const bool quotes =
            quoted.value_or(lf ? !asLf.malformed : asCr.quoteStart && !asCr.malformed);
        FormatDetector detector({lineBreak, quoted, std::nullopt});
        for (std::size_t at = 0; at < bytes.size();) {
          const std::size_t n = std::min<std::size_t>(1 + rng() % 5, bytes.size() - at);
          detector.Feed(bytes.data() + at, bytes.data() + at + n);
          at += n;
        }
        const TableFormat format = detector.Finish();
        ASSERT_EQ(format.Break, lf ? LineBreak::Lf : LineBreak::CrLf);
        ASSERT_EQ(format.Quoted, quotes);
        ASSERT_EQ(format.Bom, bom);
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
