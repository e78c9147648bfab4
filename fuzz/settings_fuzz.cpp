// Restores the window's settings from an arbitrary settings file onto a fixed set of
// screens, checks that the window lands within reach, then saves them back.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "platform/FormStorage.h"

namespace {

// A wide screen with a task bar, a small one to its right set lower, one above the first.
const ScreenMetrics kScreens{
    1920, 1080, 96, {{0, 0, 1920, 1040}, {1920, 300, 2720, 900}, {200, -768, 1224, 0}}};

// Independent of the placement code: no larger than the largest screen, and a 100 x 50
// part of the top edge (all of it when smaller) on one screen.
bool reachable(const TRect& r) {
  const std::int64_t width = std::int64_t{r.Right} - r.Left;
  const std::int64_t height = std::int64_t{r.Bottom} - r.Top;
  if (width < 1 || width > 1920 || height < 1 || height > 1040) return false;
  return std::any_of(kScreens.Areas.begin(), kScreens.Areas.end(), [&](const TRect& s) {
    const std::int64_t overlap =
        std::int64_t{std::min(r.Right, s.Right)} - std::max(r.Left, s.Left);
    return r.Top >= s.Top && std::int64_t{r.Top} + std::min<std::int64_t>(height, 50) <= s.Bottom &&
           overlap >= std::min<std::int64_t>(width, 100);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzFile ini(".INI", data, size);
  std::string od = "/start.csv";
  std::string sd;
  FormStorage storage(ini.path(), "TForm1");
  storage.AddStoredProp(
      "odFiles_FileName", [&] { return od; }, [&](const std::string& v) { od = v; });
  storage.AddStoredProp(
      "sdFiles_FileName", [&] { return sd; }, [&](const std::string& v) { sd = v; });
  WindowPlacement current;
  current.NormalPosition = {192, 107, 888, 587};
  const RestoredSettings restored = storage.Restore(current, kScreens);
  if (restored.Placement && !reachable(restored.Placement->NormalPosition)) __builtin_trap();
  const WindowPlacement placement = restored.Placement.value_or(current);
  try {
    storage.SaveOnClose(placement, restored.MinimizeApplication, kScreens);
  } catch (const EProfileWriteError&) {
  }
  // What was saved must read back as saved.
  FormStorage again(ini.path(), "TForm1");
  std::string od2;
  std::string sd2;
  again.AddStoredProp(
      "odFiles_FileName", [&] { return od2; }, [&](const std::string& v) { od2 = v; });
  again.AddStoredProp(
      "sdFiles_FileName", [&] { return sd2; }, [&](const std::string& v) { sd2 = v; });
  const RestoredSettings back = again.Restore(current, kScreens);
  if (storage.Saved() &&
      (od2.substr(0, 2047) != od.substr(0, 2047) ||
       (back.Placement && back.Placement->NormalPosition != placement.NormalPosition))) {
    __builtin_trap();
  }
  return 0;
}
