// csvrotate-cli: the window's table operations on files, for scripts and big jobs.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/TableFiles.h"
#include "platform/Dialogs.h"

namespace {

const char* kUsage =
    "Usage: csvrotate-cli transpose IN OUT   load IN, turn rows into columns, save OUT\n"
    "       csvrotate-cli copy IN OUT        load IN, save OUT as the grid holds it\n"
    "       csvrotate-cli --help\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string command = argc > 1 ? argv[1] : "";
  if (argc != 4 || (command != "transpose" && command != "copy")) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    TStringGrid grid;
    LoadGrid(grid, argv[2]);
    if (command == "transpose") RotateGrid(grid);
    SaveGrid(grid, argv[3]);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s\n", ErrorBoxText("Out of memory").c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", ErrorBoxText(e.what()).c_str());
    return 1;
  }
  return 0;
}
