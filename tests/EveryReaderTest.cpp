// The same random multi-megabyte tables through every reader: the plain reference reader,
// the window's load, rotate and save, and the batch tool in memory, read again in passes
// with a small memory, and from a pipe. Each gives the one table the reference reads.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>
#include <string>

#include "app/BatchIO.h"
#include "app/TableFiles.h"
#include "batch/BatchCommand.h"
#include "support/RandomTable.h"
#include "support/RefReader.h"
#include "support/TestSupport.h"

namespace {

struct StringWriter final : ByteWriter {
  void Write(const char* data, std::size_t size) override { bytes.append(data, size); }
  std::string bytes;
};

// What the grid holds, row by row.
Table gridFields(const TStringGrid& g) {
  Table t;
  for (int r = 0; r < g.RowCount(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < g.ColCount(); ++c) row.push_back(g.Cells(c, r));
    t.push_back(row);
  }
  return t;
}

// Runs the tool in dir; false when it failed.
bool cli(const TempDir& dir, const std::string& arguments) {
  const std::string line =
      "cd '" + dir.path("") + "' && CLI='" + CSVROTATE_CLI + "' bash -c '" + arguments + "'";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct ShapeCase {
  const char* name;
  TableShape shape;
};

const ShapeCase kShapes[] = {
    {"lf quoted", {false, LineBreak::Lf, true, true, false, false, 7}},
    {"crlf quoted, mark, no last line end", {true, LineBreak::CrLf, true, false, false, false, 5}},
    {"lone cr quoted, ragged", {false, LineBreak::Cr, true, true, false, true, 9}},
    {"lf quoted cp1252, ragged, no last line end",
     {false, LineBreak::Lf, true, false, true, true, 4}},
    {"lf bare, mark", {true, LineBreak::Lf, false, true, false, false, 12}},
    {"oldest format", {false, LineBreak::CrLf, false, true, true, false, 8}},
    // Short lines of many fields: a pass gathers rows beside the one it writes, and the
    // last column's row runs out of room first.
    {"lf quoted, short fields", {false, LineBreak::Lf, true, true, false, false, 16, 8, true, 1}},
    {"crlf quoted, short fields, ragged",
     {false, LineBreak::CrLf, true, true, false, true, 24, 8, true, 2}},
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.name;
}

class EveryReader : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(EveryReader, GivesTheReferenceTable) {
  std::mt19937 rng(34);
  const std::string bytes = randomTable(rng, GetParam().shape, std::size_t{3} << 20);
  TempDir dir;
  const std::string in = dir.write("in.csv", bytes);
  const RefTable ref = refRead(bytes);
  ASSERT_EQ(ref.format.Break, GetParam().shape.lineBreak);
  ASSERT_EQ(ref.format.Quoted,
            GetParam().shape.quoting || GetParam().shape.lineBreak == LineBreak::Lf);
  const std::string transposed = refTranspose(bytes);

  TStringGrid grid;
  LoadGrid(grid, in);
  EXPECT_EQ(grid.Format().Break, ref.format.Break);
  EXPECT_EQ(grid.Format().Quoted, ref.format.Quoted);
  EXPECT_EQ(grid.Format().Encoding,
            GetParam().shape.cp1252 ? TextEncoding::Cp1252 : TextEncoding::Utf8);
  EXPECT_TRUE(gridFields(grid) == padded(ref.fields)) << "the window reads another table";
  StringWriter copied;
  WriteTable(grid, copied);
  if (!ref.format.Classic()) {
    EXPECT_TRUE(copied.bytes == bytes) << "load and save change the bytes";
  }
  RotateGrid(grid);
  StringWriter rotated;
  WriteTable(grid, rotated);
  EXPECT_TRUE(rotated.bytes == transposed) << "the window's rotate";

  // In memory, read again in passes, through a temporary file, and from a pipe.
  for (const std::size_t memory : {std::size_t{1} << 30, std::size_t{256} << 10}) {
    for (const Rereading rereading : {Rereading::Never, Rereading::Always}) {
      SCOPED_TRACE("memory " + std::to_string(memory) + ", rereading " +
                   std::to_string(static_cast<int>(rereading)));
      BatchOptions options;
      options.memory = memory;
      options.rereading = rereading;
      options.spillFolder = dir.path("");
      RunBatchCommand(BatchCommand::Transpose, in, dir.path("t.csv"), options, {});
      EXPECT_TRUE(TempDir::read(dir.path("t.csv")) == transposed);
    }
  }
  BatchOptions options;
  options.spillFolder = dir.path("");
  RunBatchCommand(BatchCommand::Copy, in, dir.path("c.csv"), options, {});
  EXPECT_TRUE(TempDir::read(dir.path("c.csv")) == copied.bytes) << "copy";
  for (const char* command :
       {"cat in.csv | $CLI transpose - p.csv", "cat in.csv | $CLI --memory 1M transpose - p.csv"}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(cli(dir, command));
    EXPECT_TRUE(TempDir::read(dir.path("p.csv")) == transposed);
  }
}

INSTANTIATE_TEST_SUITE_P(RandomTables, EveryReader, ::testing::ValuesIn(kShapes),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
