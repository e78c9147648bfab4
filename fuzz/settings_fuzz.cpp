// Restores the window's settings from an arbitrary settings file, then saves them back.
#include <string>

#include "FuzzFile.h"
#include "platform/FormStorage.h"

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
  const RestoredSettings restored = storage.Restore(current, {1280, 1024, 96});
  const WindowPlacement placement = restored.Placement.value_or(current);
  try {
    storage.SaveOnClose(placement, restored.MinimizeApplication, {1280, 1024, 96});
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
  const RestoredSettings back = again.Restore(current, {1280, 1024, 96});
  if (storage.Saved() &&
      (od2.substr(0, 2047) != od.substr(0, 2047) ||
       (back.Placement && back.Placement->NormalPosition != placement.NormalPosition))) {
    __builtin_trap();
  }
  return 0;
}
