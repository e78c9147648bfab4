// Finding a value: the search against a walk over every cell's known value.
#include <gtest/gtest.h>

#include <random>
#include <span>

#include "app/FindValue.h"
#include "support/TestSupport.h"

namespace {

// A field as the table keeps it and the value a person sees in it.
struct Field {
  std::string raw;
  std::string value;
};

// Quoted fields with commas, doubled quotes, line breaks and stray text after the closing
// quote; bare fields; empty ones; letters of both cases, also beyond ASCII.
const Field kQuotedFields[] = {
    {"", ""},
    {"a", "a"},
    {"Ab", "Ab"},
    {"b A", "b A"},
    {"\"a,b\"", "a,b"},
    {"\"\"", ""},
    {"\"\"\"\"", "\""},
    {"\"A\"\"b\"", "A\"b"},
    {"\"x\"y", "xy"},
    {"\"", ""},
    {"\"a\nB\"", "a\nB"},
    {"\"\"\"a", "\"a"},
    {"\xc3\xa9", "\xc3\xa9"},
    {"\"\xc3\x89,\"", "\xc3\x89,"},
    {"aBa,", "aBa,"},
    {"\"AB\"", "AB"},
    {"a\"b", "a\"b"},
    // Next to the letters in ASCII, and bytes past it whose low bits spell letters.
    {"Z@[`{", "Z@[`{"},
    {"\"zZ\"", "zZ"},
    {"\xc1\xda", "\xc1\xda"},
    // Quoted fields of 8 and 9 bytes, which a handle holds without their quotes.
    {"\"a\"\"bcd\"", "a\"bcd"},
    {"\"Ab\"\"cde\"", "Ab\"cde"},
    {"\"xxAbxx\"", "xxAbxx"},
    {"\"xxxxxA,\"", "xxxxxA,"},
    // Longer than a handle holds.
    {"xxxxxxxxAb", "xxxxxxxxAb"},
    {"\"xxxxxxx,\"\"b\"", "xxxxxxx,\"b"},
    {"\"xxxxxx\"xxxA", "xxxxxxxxxA"},
    {"xxxxxxxZ[@", "xxxxxxxZ[@"},
};
// Without quoting, a quote is a character like any other.
const Field kBareFields[] = {
    {"", ""},
    {"a", "a"},
    {"Ab", "Ab"},
    {"\"a\"", "\"a\""},
    {"\"", "\""},
    {"b\"A", "b\"A"},
    {"\"xxxxxxxA\"", "\"xxxxxxxA\""},
    {"\"abcdef\"", "\"abcdef\""},
    {"\"Abxxxxx\"", "\"Abxxxxx\""},
};
const char* const kTexts[] = {"a",   "A",         "b",    "ab",       "AB",       "\"",   ",",
                              "a\"", "\n",        "x",    "\xc3\xa9", "\xc3\x89", "ba",   "\"a",
                              "z",   "xxxxxxxxa", "XA",   "A\"",      "Z",        "@",    "`",
                              "[",   "{",         "\xe1", "\xc1",     "Z[@",      "a\"b", "\"\""};

std::string asciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool holds(const std::string& value, const std::string& text, bool matchCase) {
  if (matchCase) return value.find(text) != std::string::npos;
  return asciiLower(value).find(asciiLower(text)) != std::string::npos;
}

int below(std::mt19937& rng, int n) {
  return static_cast<int>(rng() % static_cast<unsigned>(n));
}

}  // namespace

// Random small tables, every start, both directions, with and without case: the cell found
// and the wrap are those of a walk over the values in reading order.
TEST(FindValue, MatchesAWalkOverEveryValue) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    const bool quoted = below(rng, 4) != 0;
    const auto& fields =
        quoted ? std::span<const Field>(kQuotedFields) : std::span<const Field>(kBareFields);
    const int cols = 1 + below(rng, 5);
    const int rows = 1 + below(rng, 6);
    const int fixedCols = cols > 1 ? below(rng, 2) : 0;
    const int fixedRows = rows > 1 ? below(rng, 2) : 0;
    GridProbe g;
    TableFormat format;
    format.Quoted = quoted;
    g.SetFormat(format);
    g.SetColCount(cols);
    g.SetRowCount(rows);
    g.SetFixedCols(fixedCols);
    g.SetFixedRows(fixedRows);
    std::vector<std::vector<std::string>> values(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const Field& f =
            fields[static_cast<std::size_t>(below(rng, static_cast<int>(fields.size())))];
        g.SetCells(c, r, f.raw);
        values[static_cast<std::size_t>(r)].push_back(f.value);
      }
    }
    // Cells beyond the counts are out of the search.
    g.SetCells(cols, 0, "a");
    g.SetCells(0, rows, "a");
    // The searchable cells in reading order.
    std::vector<TGridCoord> order;
    for (int r = fixedRows; r < rows; ++r) {
      for (int c = fixedCols; c < cols; ++c) order.push_back({c, r});
    }
    const int n = static_cast<int>(order.size());
    for (const char* text : kTexts) {
      for (const bool matchCase : {false, true}) {
        for (const bool backward : {false, true}) {
          for (int start = 0; start < n; ++start) {
            FindResult expected;
            for (int k = 1; k <= n; ++k) {
              const int at = backward ? start - k : start + k;
              const TGridCoord cell = order[static_cast<std::size_t>((at % n + n) % n)];
              if (holds(values[static_cast<std::size_t>(cell.Y)][static_cast<std::size_t>(cell.X)],
                        text, matchCase)) {
                expected = {true, cell, at < 0 || at >= n};
                break;
              }
            }
            const FindResult got =
                FindValue(g, {text, matchCase, backward}, order[static_cast<std::size_t>(start)]);
            const auto where = ::testing::Message()
                               << "seed " << seed << " text \"" << text << "\" case " << matchCase
                               << " back " << backward << " from " << order[start];
            ASSERT_EQ(got.Found, expected.Found) << where;
            if (!expected.Found) continue;
            ASSERT_EQ(got.Cell, expected.Cell) << where;
            ASSERT_EQ(got.Wrapped, expected.Wrapped) << where;
          }
        }
      }
    }
  }
}

TEST(FindValue, EmptyTextOrNoSearchableCellFindsNothing) {
  GridProbe g;
  fillNamed(g, 3, 3);
  EXPECT_FALSE(FindValue(g, {"", false, false}, {0, 0}).Found);
  g.SetFixedCols(2);
  g.SetFixedRows(2);
  EXPECT_TRUE(FindValue(g, {"C2", false, false}, {2, 2}).Found);
  EXPECT_FALSE(FindValue(g, {"A0", false, false}, {2, 2}).Found);  // In a fixed cell.
}

namespace {
class Refusing final : public Progress {
 public:
  bool report(std::uint64_t done, std::uint64_t total) override {
    ++reports;
    EXPECT_LE(done, total);
    return reports < refuseAt;
  }
  int reports = 0;
  int refuseAt = 1;
};
}  // namespace

// A long search reports how far it is and stops when asked, leaving the table alone.
TEST(FindValue, LongSearchReportsAndStopsWhenAsked) {
  GridProbe g;
  g.SetColCount(2);
  g.SetRowCount(200'000);
  for (int r = 0; r < g.RowCount(); r += 7) g.SetCells(1, r, "value");
  Refusing goOn;
  goOn.refuseAt = 1'000'000;
  EXPECT_FALSE(FindValue(g, {"absent", true, false}, {0, 0}, &goOn).Found);
  EXPECT_GE(goOn.reports, 10);
  Refusing stop;
  EXPECT_THROW(FindValue(g, {"absent", false, true}, {1, 5}, &stop), ECancelled);
  EXPECT_EQ(stop.reports, 1);
  EXPECT_EQ(g.Cells(1, 7), "value");
}
