// Transposes and copies arbitrary bytes the batch tool's way and compares with the window's
// load, rotate and save: the streaming engine in the oldest format, in a budget that
// streams through temporary files and in one that holds everything, and the batch
// command in the format decided from the bytes, its transpose also in a budget that cuts
// bands and passes inside quoted fields, read once and read again.
#include <cstdlib>
#include <filesystem>

#include "FuzzFile.h"
#include "app/TableFiles.h"
#include "batch/BatchCommand.h"
#include "batch/StreamTranspose.h"

namespace {

class StringWriter final : public ByteWriter {
 public:
  void Write(const char* data, std::size_t size) override { bytes.append(data, size); }
  std::string bytes;
};

std::string folderOf(const std::string& file) {
  return std::filesystem::path(file).parent_path().string();
}

std::string engine(const std::string& file, std::size_t memory, bool transpose) {
  TableInput in(file);
  StringWriter out;
  BatchOptions options;
  options.memory = memory;
  options.spillFolder = folderOf(file);
  if (transpose) {
    TransposeTable(in, out, options);
  } else {
    CopyTable(in, out, options);
  }
  return out.bytes;
}

std::string readAll(const std::string& file) {
  TableInput in(file);
  std::string bytes(4096, '\0');
  std::string all;
  while (const std::size_t n = in.Read(bytes.data(), bytes.size())) all.append(bytes, 0, n);
  return all;
}

// What the window writes after loading the file in `choice` (and rotating it).
bool windowBytes(const std::string& file, const FormatChoice& choice, std::string& copied,
                 std::string& rotated) {
  TStringGrid grid;
  try {
    LoadGrid(grid, file, nullptr, choice);
  } catch (const ETableTooLarge&) {
    return false;
  }
  StringWriter copy;
  WriteTable(grid, copy);
  copied = copy.bytes;
  RotateGrid(grid);
  StringWriter turned;
  WriteTable(grid, turned);
  rotated = turned.bytes;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzFile input(".csv", data, size);
  std::string copied;
  std::string rotated;
  // The oldest format, forced: the streaming engine must give the window's bytes.
  if (windowBytes(input.path(), {LineBreak::CrLf, false, false, ','}, copied, rotated)) {
    for (std::size_t memory : {std::size_t{256}, std::size_t{1} << 30}) {
      if (engine(input.path(), memory, true) != rotated) std::abort();
      if (engine(input.path(), memory, false) != copied) std::abort();
    }
  }
  // The format decided from the bytes: the batch command agrees with the window.
  if (!windowBytes(input.path(), {}, copied, rotated)) return 0;
  const std::string out = input.path() + ".out";
  for (const auto command : {BatchCommand::Transpose, BatchCommand::Copy}) {
    BatchOptions options;
    options.spillFolder = folderOf(input.path());
    RunBatchCommand(command, input.path(), out, options, {});
    if (readAll(out) != (command == BatchCommand::Transpose ? rotated : copied)) std::abort();
  }
  for (const Rereading rereading : {Rereading::Never, Rereading::Always}) {
    BatchOptions options;
    options.spillFolder = folderOf(input.path());
    options.memory = 256;
    options.rereading = rereading;
    RunBatchCommand(BatchCommand::Transpose, input.path(), out, options, {});
    if (readAll(out) != rotated) std::abort();
  }
  std::remove(out.c_str());
  return 0;
}
