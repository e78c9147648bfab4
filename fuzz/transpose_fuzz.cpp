// Transposes and copies arbitrary bytes the batch tool's way, in a budget that streams
// through temporary files and in one that holds everything: both must give the bytes the
// window gives by loading, rotating and saving.
#include <cstdlib>
#include <filesystem>

#include "FuzzFile.h"
#include "app/StreamTranspose.h"
#include "app/TableFiles.h"

namespace {

class StringWriter final : public ByteWriter {
 public:
  void Write(const char* data, std::size_t size) override { bytes.append(data, size); }
  std::string bytes;
};

std::string batch(const std::string& file, std::size_t memory, bool transpose) {
  TableInput in(file);
  StringWriter out;
  const BatchOptions options{LineEnds::Cr, memory,
                             std::filesystem::path(file).parent_path().string()};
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzFile input(".csv", data, size);
  TStringGrid grid;
  try {
    LoadGrid(grid, input.path());
  } catch (const ETableTooLarge&) {
    return 0;
  }
  const std::string saved = input.path() + ".saved";
  SaveGrid(grid, saved);
  const std::string copied = readAll(saved);
  RotateGrid(grid);
  SaveGrid(grid, saved);
  const std::string rotated = readAll(saved);
  std::remove(saved.c_str());
  for (std::size_t memory : {std::size_t{256}, std::size_t{1} << 30}) {
    if (batch(input.path(), memory, true) != rotated) std::abort();
    if (batch(input.path(), memory, false) != copied) std::abort();
  }
  return 0;
}
