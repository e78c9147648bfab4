// A file read on several threads in segments gives the table one thread reading it front
// to back gives, cut wherever the segments are cut, and stops as that one stops.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>

#include "app/TableFiles.h"
#include "app/TableLoad.h"
#include "csv/FormatDetect.h"
#include "csv/SegmentedLoad.h"
#include "platform/FileIO.h"
#include "platform/MemoryBudget.h"
#include "support/RefReader.h"
#include "support/TestSupport.h"

namespace {

// Loads with the given workers and segment size; 1 worker reads front to back.
LoadEnd loadWith(TStringGrid& g, const std::string& file, int workers, std::size_t segment,
                 Progress* progress = nullptr) {
  InjectLoadPlan(workers, segment);
  LoadEnd end;
  try {
    end = LoadGrid(g, file, progress);
  } catch (...) {
    InjectLoadPlan(0, 0);
    throw;
  }
  InjectLoadPlan(0, 0);
  return end;
}

// The same cells, handles, counts and format. Inline handles hold their text, so equal
// ones are equal texts; texts in the pool are compared as texts.
void expectSameTable(const TStringGrid& a, const TStringGrid& b) {
  ASSERT_EQ(a.RowCount(), b.RowCount());
  ASSERT_EQ(a.ColCount(), b.ColCount());
  ASSERT_EQ(a.Format(), b.Format());
  ASSERT_EQ(a.Store().rowsHeld(), b.Store().rowsHeld());
  TextRoom ra, rb;
  for (int r = 0; r < static_cast<int>(a.Store().rowsHeld()); ++r) {
    const auto x = a.Store().row(r);
    const auto y = b.Store().row(r);
    ASSERT_EQ(x.size(), y.size()) << "row " << r;
    for (std::size_t c = 0; c < x.size(); ++c) {
      ASSERT_EQ(TextPool::isInline(x[c]), TextPool::isInline(y[c])) << r << "," << c;
      if (TextPool::isInline(x[c])) {
        ASSERT_EQ(x[c], y[c]) << r << "," << c;
      } else {
        ASSERT_EQ(a.Store().pool().view(x[c], ra), b.Store().pool().view(y[c], rb))
            << r << "," << c;
      }
    }
  }
}

std::string lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + ",x\r\n";
  return text;
}

// The first `rows` lines that lines() writes.
Table firstLines(std::size_t rows) {
  Table t;
  for (std::size_t i = 0; i < rows; ++i) t.push_back({"line " + std::to_string(i), "x"});
  return t;
}

}  // namespace

// Random files of every format, cut into segments of a few bytes, so that cuts land
// inside quoted fields, between CR and LF, right after a byte-order mark, after a
// Ctrl-Z that ends the text, and inside fields longer than a segment.
TEST(SegmentedLoad, AnyCutGivesTheTableOfOneReading) {
  std::mt19937 rng(2812);
  // A file in memory: on a busy disk, writing thousands of small files is most of the time.
  const MemoryFile memory;
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = round % 5 == 0 ? "\xEF\xBB\xBF" : "";
    if (round % 2) {
      // Whole fields, bare or quoted, so that quotes pair up and the quoted reading is
      // the one cut.
      bytes += randomWholeFields(rng, static_cast<int>(rng() % 34), 12, 12);
      if (rng() % 2) bytes += "\r\n"[rng() % 2];
    } else {
      bytes += randomBytes(rng, "ab,\"\r\n\x1a", 200);
    }
    SCOPED_TRACE(::testing::PrintToString(bytes));
    const std::string file = memory.write(bytes);
    TStringGrid one;
    const LoadEnd oneEnd = loadWith(one, file, 1, 0);
    ASSERT_EQ(tableOf(one), padded(refRead(bytes).fields));
    // A Ctrl-Z ends the text of the oldest format only; what follows it is left out.
    const std::size_t ctrlZ = bytes.find('\x1a');
    ASSERT_EQ(oneEnd.BytesAfterText,
              one.Format().Classic() && ctrlZ != std::string::npos ? bytes.size() - ctrlZ - 1 : 0);
    const std::size_t segment = 1 + rng() % 9;
    const int workers = 2 + static_cast<int>(rng() % 3);
    SCOPED_TRACE("segments of " + std::to_string(segment) + ", " + std::to_string(workers) +
                 " workers");
    if (round % 3 == 0) InjectReadChunk(1 + rng() % 5);
    TStringGrid many;
    const LoadEnd manyEnd = loadWith(many, file, workers, segment);
    InjectReadChunk(0);
    expectSameTable(many, one);
    EXPECT_EQ(manyEnd.BytesAfterText, oneEnd.BytesAfterText);
  }
}

// Long texts land in each segment's own pool and are moved into the table's.
TEST(SegmentedLoad, LongTextsOfEverySegmentKeepTheirBytes) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    bytes += '"';
    bytes.append(static_cast<std::size_t>(i % 40), 'q');
    const std::string number = std::to_string(i);
    bytes += '\n';
    bytes += number;
    bytes += "\",long text number ";
    bytes += number;
    bytes += '\n';
  }
  TempDir dir;
  const std::string file = dir.write("in.csv", bytes);
  TStringGrid one;
  loadWith(one, file, 1, 0);
  ASSERT_TRUE(one.Format().Quoted);
  for (const std::size_t segment : {std::size_t{100}, std::size_t{1000}}) {
    TStringGrid many;
    loadWith(many, file, 3, segment);
    expectSameTable(many, one);
    EXPECT_EQ(tableOf(many), tableOf(one));
  }
}

TEST(SegmentedLoad, MoreLinesThanTheGridHoldsStopsAtTheLimit) {
  TempDir dir;
  const std::string many(std::size_t{1 << 20} + 3, '\r');
  // The limit falls in the second segment, in a later one, or in a line of its own.
  for (const std::string& bytes : {many + "x", "a,b\r\n" + many, many.substr(0, 1 << 20) + "x"}) {
    TStringGrid g;
    try {
      loadWith(g, dir.write("tall.csv", bytes), 2, 64 << 10);
      FAIL() << "no error";
    } catch (const ETableTooLarge& e) {
      EXPECT_EQ(e.Reached, ETableTooLarge::Limit::Lines);
      EXPECT_NE(std::string(e.what()).find("1048576"), std::string::npos);
    }
    EXPECT_EQ(g.RowCount(), 1 << 20);
    EXPECT_EQ(g.Cells(0, 0), bytes[0] == 'a' ? "a" : "");
  }
  // Exactly as many lines as the grid holds is no error, wherever the segments end.
  for (const std::size_t segment : {std::size_t{64} << 10, std::size_t{1} << 19}) {
    TStringGrid g;
    loadWith(g, dir.write("full.csv", many.substr(0, 1 << 20)), 2, segment);
    EXPECT_EQ(g.RowCount(), 1 << 20);
  }
}

TEST(SegmentedLoad, LineWiderThanTheGridCountsItsLineInTheWholeFile) {
  TempDir dir;
  const std::string before = lines(5000);
  const std::string bytes = before + std::string(1 << 20, ',') + "\r\nafter\r\n";
  TStringGrid g;
  try {
    loadWith(g, dir.write("wide.csv", bytes), 3, 4096);
    FAIL() << "no error";
  } catch (const ETableTooLarge& e) {
    EXPECT_EQ(e.Reached, ETableTooLarge::Limit::Fields);
    EXPECT_EQ(e.Line, 5001);
    EXPECT_NE(std::string(e.what()).find("Line 5001 "), std::string::npos);
  }
  EXPECT_EQ(tableOf(g), firstLines(5000));
}

TEST(SegmentedLoad, MemoryBoundKeepsCompleteLinesFromTheStart) {
  TempDir dir;
  const std::string file = dir.write("big.csv", lines(200'000));
  InjectMemoryLimit(std::size_t{1} << 20);
  TStringGrid g;
  EXPECT_THROW(loadWith(g, file, 2, 64 << 10), ETooLittleMemory);
  InjectMemoryLimit(0);
  const Table table = tableOf(g);
  EXPECT_GT(table.size(), 1000u);
  EXPECT_LT(table.size(), 100'000u);
  EXPECT_EQ(table, firstLines(table.size()));
}

TEST(SegmentedLoad, ReadFailureKeepsTheLinesBeforeIt) {
  TempDir dir;
  const std::string text = lines(30'000);
  const std::string file = dir.write("in.csv", text);
  for (const std::size_t at : {std::size_t{70'000}, std::size_t{300'000}}) {
    SCOPED_TRACE(at);
    TStringGrid one;
    TStringGrid many;
    InjectReadFailure(at, EIO);
    EXPECT_THROW(loadWith(one, file, 1, 0), EInOutError);
    InjectReadFailure(at, EIO);
    EXPECT_THROW(loadWith(many, file, 3, 64 << 10), EInOutError);
    expectSameTable(many, one);
    EXPECT_EQ(
        tableOf(many),
        firstLines(static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\r'))));
  }
}

// Cancels at the given report of bytes read: the look at the format reports none.
class StopInReading final : public Progress {
 public:
  explicit StopInReading(int report) : report_(report) {}
  bool report(std::uint64_t done, std::uint64_t) override {
    return done == 0 || ++reports_ < report_;
  }

 private:
  int report_;
  int reports_ = 0;
};

// A cancel stops every thread and keeps the complete lines from the start, as a failure
// does; through LoadTable the grid keeps its table.

TEST(SegmentedLoad, CancelStopsAllWorkersAndKeepsCompleteLines) {
  TempDir dir;
  const std::string file = dir.write("in.csv", lines(100'000));
  for (const int report : {1, 2, 6}) {
    TStringGrid g;
    StopInReading cancel(report);
    EXPECT_THROW(loadWith(g, file, 2, 64 << 10, &cancel), ECancelled);
    const Table table = tableOf(g);
    EXPECT_LT(table.size(), 100'000u);
    if (table != Table{{""}}) {
      EXPECT_EQ(table, firstLines(table.size()));
    }
  }
  TStringGrid g;
  fillGrid(g, {{"old"}});
  StopAt cancel(2);
  InjectLoadPlan(2, 64 << 10);
  EXPECT_THROW(LoadTable(g, file, &cancel), ECancelled);
  InjectLoadPlan(0, 0);
  EXPECT_EQ(tableOf(g), (Table{{"old"}}));
}

// A file looked through in parts, each by a detector of its own, is decided as one look
// through the whole decides it, with the quote parity at every mark; a part that starts
// inside quotes is refused, so that its bytes can be fed in order instead.
TEST(SegmentedLoad, FormatDecidedInPartsIsTheFormatOfTheWhole) {
  std::mt19937 rng(2028);
  const std::string alphabet = "ab,\"\r\n";
  for (int round = 0; round < 4000; ++round) {
    std::string bytes = round % 4 == 0 ? "\xEF\xBB\xBF" : "";
    if (round % 4 == 3) {
      // A table of any separator: the parts are told the one its first bytes show.
      const char separator = ";\t|,"[rng() % 4];
      bytes += refWrite(randomSeparatedFields(rng, separator, 1 + static_cast<int>(rng() % 30),
                                              1 + static_cast<int>(rng() % 4), 6, rng() % 2),
                        separator, rng() % 2 ? "\n" : "\r\n", rng() % 2);
    }
    for (int i = static_cast<int>(rng() % 300); i > 0 && round % 4 != 3; --i) {
      bytes += alphabet[rng() % alphabet.size()];
      if (rng() % 3 == 0) bytes += "\"a,\nb\"";  // A well-formed quoted field.
    }
    const std::size_t body = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const FormatChoice told{std::nullopt, std::nullopt, std::nullopt,
                            refSeparator(bytes.substr(body))};
    SCOPED_TRACE(::testing::PrintToString(bytes));
    std::vector<std::uint64_t> marks;
    for (std::uint64_t at = 1 + rng() % 7; at < bytes.size() + 3; at += 1 + rng() % 40) {
      marks.push_back(at);
    }
    FormatDetector whole;
    whole.MarkQuoteParity(marks);
    whole.Feed(bytes.data(), bytes.data() + bytes.size());
    const TableFormat format = whole.Finish();
    // Parts start right after line end bytes, as the loader cuts them.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 4; i < bytes.size(); ++i) {
      if ((bytes[i - 1] == '\n' || bytes[i - 1] == '\r') && rng() % 8 == 0) starts.push_back(i);
    }
    starts.push_back(bytes.size());
    FormatDetector parts(told);
    parts.MarkQuoteParity(marks);
    parts.Feed(bytes.data(), bytes.data() + starts[1]);
    for (std::size_t k = 1; k + 1 < starts.size(); ++k) {
      FormatDetector later(told);
      later.MarkQuoteParity(marks);
      later.StartPart(starts[k], bytes.starts_with("\xEF\xBB\xBF"), bytes[starts[k] - 1],
                      bytes[starts[k] - 2]);
      later.Feed(bytes.data() + starts[k], bytes.data() + starts[k + 1]);
      if (!parts.Append(later)) parts.Feed(bytes.data() + starts[k], bytes.data() + starts[k + 1]);
    }
    const TableFormat again = parts.Finish();
    ASSERT_EQ(again, format);
    ASSERT_EQ(parts.StrayQuotes(), whole.StrayQuotes());
    if (format.Quoted && !whole.StrayQuotes()) {
      ASSERT_EQ(parts.QuoteParity(), whole.QuoteParity());
      // The parity is the count of quotes after the mark before each offset.
      for (std::size_t m = 0; m < marks.size(); ++m) {
        if (marks[m] <= body || marks[m] > bytes.size()) continue;
        const auto quotes = std::count(bytes.begin() + static_cast<std::ptrdiff_t>(body),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(marks[m]), '"');
        ASSERT_EQ(whole.QuoteParity()[m], quotes % 2 == 1) << "mark at " << marks[m];
      }
    }
  }
}
