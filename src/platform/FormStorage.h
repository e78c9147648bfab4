// FormStorage: the window's placement and stored properties kept in the settings file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Canvas.h"
#include "platform/ProfileFile.h"

struct TPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPoint&) const = default;
};

// A window's placement in the terms the settings file stores.
struct WindowPlacement {
  int Flags = 0;    // 1: minimised position set, 2: restore to maximised.
  int ShowCmd = 1;  // 1 normal, 2 minimised, 3 maximised.
  TPoint MinPosition{-1, -1};
  TPoint MaxPosition{-1, -1};
  TRect NormalPosition;  // Left, top, right, bottom of the normal outer rectangle.
  bool operator==(const WindowPlacement&) const = default;
};

struct ScreenMetrics {
  int Width = 0;  // The primary screen's size, which tags the placement keys.
  int Height = 0;
  int PixelsPerInch = 96;
  std::vector<TRect> Areas;  // What each screen leaves to windows; none: nothing is checked.
};

// A window's outer rectangle brought wholly onto a screen: shrunk to the largest of the
// areas and, unless it already lies within one of them, moved the shortest way onto an
// area that holds it whole. Unchanged when there are no areas.
TRect FitToScreens(const TRect& rect, const std::vector<TRect>& areas);

enum class TWindowState { wsNormal, wsMinimized, wsMaximized };

// What a restore asks the window to do.
struct RestoredSettings {
  std::optional<WindowPlacement> Placement;  // Set when the stored position applies.
  std::optional<TWindowState> State;         // Unset when the restore was skipped.
  bool MinimizeApplication = false;
};

class FormStorage {
 public:
  static constexpr int kFormVersion = 0;

  FormStorage(std::string iniPath, std::string section);

  // The settings file's name: the executable's name with its extension replaced by ".INI",
  // in the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config); empty without
  // one, and then the settings are kept in memory only.
  static std::string SettingsPath(const std::string& executablePath);

  // A property stored under `key` (component name, "_", property name).
  void AddStoredProp(std::string key, std::function<std::string()> get,
                     std::function<void(const std::string&)> set);

  // Reads the settings file (once: the saves write what was read back with their keys).
  RestoredSettings Restore(const WindowPlacement& current, const ScreenMetrics& screen);
  // At close, once the settings were restored in this run. The file is read again, so that
  // only this window's keys change.
  void SaveOnClose(const WindowPlacement& placement, bool applicationMinimized,
                   const ScreenMetrics& screen);
  // At teardown, when no save has completed since the restore.
  void SaveOnDestroy(const WindowPlacement& placement, bool applicationMinimized,
                     const ScreenMetrics& screen);

  bool Restored() const { return restored_; }
  bool Saved() const { return saved_; }

 private:
  struct StoredProp {
    std::string key;
    std::function<std::string()> get;
    std::function<void(const std::string&)> set;
  };

  void Save(const WindowPlacement& placement, bool applicationMinimized,
            const ScreenMetrics& screen, const char* visible);
  std::optional<std::string> ReadTagged(const std::string& key, const std::string& tag) const;

  ProfileFile file_;
  std::string section_;
  std::vector<StoredProp> props_;
  bool restored_ = false;
  bool saved_ = false;
};
