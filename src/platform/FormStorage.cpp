/*
 * Keeps a window's placement and registered properties in one section of a settings file. Restore
 * loads the file, prefers keys tagged with the primary screen's size, and fits the stored
 * rectangle onto the screen areas. It returns what it read rather than applying it. The saves
 * reload the file and write only this section's keys. restored_ and saved_ allow a save only after
 * a restore and let the teardown save run only when none was tried since.
 */
#include "platform/FormStorage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/UserFolders.h"

namespace {

// Example: a 1920 by 1080 screen gives "(1920x1080)", so the keys read first are
// "NormPos(1920x1080)" and "MinMaxPos(1920x1080)".
std::string screenTag(const ScreenMetrics& screen) {
  std::ostringstream tag;
  tag << '(' << screen.Width << 'x' << screen.Height << ')';
  return tag.str();
}

// Characters of code 32 and below go at both ends.
std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

// The reader removes one pair of enclosing quotes, so a quoted text gets one more pair.
std::string quotedForWriting(const std::string& text) {
  // Only the same quote at both ends counts, so 'a' is written wrapped in double quotes, while a
  // text with one quote or mismatched quotes is written as it stands.
  const bool quoted = text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
                      text.back() == text.front();
  return quoted ? "\"" + text + "\"" : text;
}

// Four numbers separated by commas or blanks; a missing or unreadable one keeps its default.
std::array<int, 4> fourNumbers(const std::string& text, std::array<int, 4> values) {
  std::size_t slot = 0;
  std::size_t i = 0;
  // A run of commas and blanks is one separator. So "10,, 20" with defaults {1,2,3,4} gives
  // {10,20,3,4}, and a text that ends early leaves the later slots at their defaults.
  while (slot < values.size() && i < text.size()) {
    while (i < text.size() && (text[i] == ',' || text[i] == ' ')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ',' && text[i] != ' ') ++i;
    if (start == i) break;
    if (const auto n = ProfileFile::ParseInteger(text.substr(start, i - start))) values[slot] = *n;
    ++slot;
  }
  return values;
}

std::string fourNumbersText(int a, int b, int c, int d) {
  std::ostringstream out;
  out << a << ',' << b << ',' << c << ',' << d;
  return out.str();
}

// A rectangle in 64 bits, so no stored value can overflow the sums.
struct Box {
  std::int64_t left, top, right, bottom;
  explicit Box(const TRect& r) : left(r.Left), top(r.Top), right(r.Right), bottom(r.Bottom) {}
  Box(std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b)
      : left(l), top(t), right(r), bottom(b) {}
  std::int64_t width() const { return right - left; }
  std::int64_t height() const { return bottom - top; }
};

// Containment in one single area is needed; a rectangle spread over two touching areas does not
// count.
bool whollyOnOneArea(const Box& r, const std::vector<TRect>& areas) {
  return std::any_of(areas.begin(), areas.end(), [&](const TRect& area) {
    const Box a(area);
    return r.left >= a.left && r.top >= a.top && r.right <= a.right && r.bottom <= a.bottom;
  });
}

}  // namespace

TRect FitToScreens(const TRect& rect, const std::vector<TRect>& areas) {
  // The largest area by pixel count sets the most the window may measure; areas without width or
  // height are never picked.
  const TRect* largest = nullptr;
  for (const TRect& area : areas) {
    const Box a(area);
    if (a.width() <= 0 || a.height() <= 0) continue;
    if (!largest || a.width() * a.height() > Box(*largest).width() * Box(*largest).height()) {
      largest = &area;
    }
  }
  if (!largest) return rect;
  const Box r(rect);
  // At least 1 by 1, so an inverted stored rectangle still yields a window. Since the largest area
  // holds this size, the search below always finds an area.
  const std::int64_t width = std::clamp<std::int64_t>(r.width(), 1, Box(*largest).width());
  const std::int64_t height = std::clamp<std::int64_t>(r.height(), 1, Box(*largest).height());
  Box best(r.left, r.top, r.left + width, r.top + height);
  if (!whollyOnOneArea(best, areas)) {
    std::int64_t shortest = -1;
    for (const TRect& area : areas) {
      const Box a(area);
      if (a.width() < width || a.height() < height) continue;
      // The clamp range is valid because the area is at least as wide as the window. Example: left
      // 1900 and width 400 on the area from 0 to 1920 gives 1520.
      const std::int64_t left = std::clamp(r.left, a.left, a.right - width);
      const std::int64_t top = std::clamp(r.top, a.top, a.bottom - height);
      const std::int64_t distance = std::abs(left - r.left) + std::abs(top - r.top);
      // On equal distances the earlier area keeps its place.
      if (shortest >= 0 && distance >= shortest) continue;
      shortest = distance;
      best = Box(left, top, left + width, top + height);
    }
  }
  // Every edge lies within the stored ones or within an area, so each fits an int.
  return {static_cast<int>(best.left), static_cast<int>(best.top), static_cast<int>(best.right),
          static_cast<int>(best.bottom)};
}

FormStorage::FormStorage(std::string iniPath, std::string section)
    : file_(std::move(iniPath)), section_(std::move(section)) {}

std::string FormStorage::SettingsPath(const std::string& executablePath) {
  // npos + 1 wraps to 0, so a path without '/' is taken whole. Example: "/opt/tool/Viewer.bin"
  // gives "Viewer.INI", and "a.b.c" gives "a.b.INI".
  std::string name = executablePath.substr(executablePath.find_last_of('/') + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  name += ".INI";
  const auto folder = ConfigFolder();
  return folder ? (std::filesystem::path(*folder) / name).string() : std::string();
}

void FormStorage::AddStoredProp(std::string key, std::function<std::string()> get,
                                std::function<void(const std::string&)> set) {
  props_.push_back({std::move(key), std::move(get), std::move(set)});
}

std::optional<std::string> FormStorage::ReadTagged(const std::string& key,
                                                   const std::string& tag) const {
  // A tagged key that is missing or empty falls back to the untagged one, which holds the latest
  // save from any screen size.
  auto value = file_.Read(section_, key + tag);
  if (!value || value->empty()) value = file_.Read(section_, key);
  return value;
}

RestoredSettings FormStorage::Restore(const WindowPlacement& current, const ScreenMetrics& screen) {
  saved_ = false;
  file_.Load();
  RestoredSettings result;
  // A missing FormVersion reads as 0 and passes. A negative one skips the whole restore and leaves
  // State unset, though restored_ is still set.
  if (file_.ReadInteger(section_, "FormVersion", 0) >= 0) {
    const std::string tag = screenTag(screen);
    const int flags = file_.ReadInteger(section_, "Flags", current.Flags);
    const auto minMax = ReadTagged("MinMaxPos", tag);
    const auto norm = ReadTagged("NormPos", tag);
    const int ppi = file_.ReadInteger(section_, "PixelsPerInch", screen.PixelsPerInch);
    const TRect& r = current.NormalPosition;
    const auto mm = fourNumbers(minMax.value_or(""), {0, 0, 0, 0});
    // Missing normal numbers default to the window's current rectangle, so a file with only
    // MinMaxPos keeps the window where it is.
    const auto np = fourNumbers(norm.value_or(""), {r.Left, r.Top, r.Right, r.Bottom});
    // The stored position applies only when it was written at the current pixels per inch and its
    // right edge lies beyond its left.
    if ((minMax || norm) && ppi == screen.PixelsPerInch && np[2] > np[0]) {
      WindowPlacement p = current;
      p.Flags = flags;
      p.MinPosition = {mm[0], mm[1]};
      p.MaxPosition = {mm[2], mm[3]};
      p.NormalPosition = FitToScreens({np[0], np[1], np[2], np[3]}, screen.Areas);
      result.Placement = p;
    }
    // A stored 2, 6 or 7 gives a normal window and asks for the application to be minimised. A 3
    // maximises, and anything else, 0 when missing, is normal.
    switch (file_.ReadInteger(section_, "ShowCmd", 0)) {
      case 2:
      case 6:
      case 7:
        result.State = TWindowState::wsNormal;
        result.MinimizeApplication = true;
        break;
      case 3:
        result.State = TWindowState::wsMaximized;
        break;
      default:
        result.State = TWindowState::wsNormal;
        break;
    }
    for (const StoredProp& prop : props_) {
      try {
        // The current value is the default, so a missing key assigns the property its own trimmed
        // value.
        prop.set(trimmed(file_.ReadString(section_, prop.key, prop.get())));
      } catch (...) {
        // A property that cannot be read or assigned is passed over without a word.
      }
    }
  }
  restored_ = true;
  return result;
}

void FormStorage::Save(const WindowPlacement& placement, bool applicationMinimized,
                       const ScreenMetrics& screen, const char* visible) {
  const std::string tag = screenTag(screen);
  // A minimised application is stored as 2, which the restore turns back into minimising.
  const int showCmd = applicationMinimized ? 2 : placement.ShowCmd;
  const TRect& n = placement.NormalPosition;
  const std::string minMax = fourNumbersText(placement.MinPosition.X, placement.MinPosition.Y,
                                             placement.MaxPosition.X, placement.MaxPosition.Y);
  const std::string norm = fourNumbersText(n.Left, n.Top, n.Right, n.Bottom);
  if (file_.Path().empty()) {
    saved_ = true;  // No settings folder: the settings live as long as the window.
    return;
  }
  // What others wrote to the file since the restore stays: only our keys change.
  file_.Load();
  file_.WriteString(section_, "FormVersion", std::to_string(kFormVersion));
  file_.WriteString(section_, "Flags", std::to_string(placement.Flags));
  file_.WriteString(section_, "ShowCmd", std::to_string(showCmd));
  file_.WriteString(section_, "PixelsPerInch", std::to_string(screen.PixelsPerInch));
  // Each position goes under both keys, so this screen size keeps its own entry and any other size
  // falls back to the latest.
  file_.WriteString(section_, "MinMaxPos" + tag, minMax);
  file_.WriteString(section_, "MinMaxPos", minMax);
  file_.WriteString(section_, "NormPos" + tag, norm);
  file_.WriteString(section_, "NormPos", norm);
  // "0" from the close save, "1" from the teardown save.
  file_.WriteString(section_, "Visible", visible);
  for (const StoredProp& prop : props_) {
    // Trimmed before quoting, matching the trim Restore applies after reading.
    file_.WriteString(section_, prop.key, quotedForWriting(trimmed(prop.get())));
  }
  file_.Save();
  saved_ = true;
}

void FormStorage::SaveOnClose(const WindowPlacement& placement, bool applicationMinimized,
                              const ScreenMetrics& screen) {
  // Without a restore in this run nothing is saved, neither here nor at teardown.
  if (!restored_) return;
  // Tried once: a failure is reported now, while the window is there, not again at teardown.
  saved_ = true;
  Save(placement, applicationMinimized, screen, "0");
}

void FormStorage::SaveOnDestroy(const WindowPlacement& placement, bool applicationMinimized,
                                const ScreenMetrics& screen) {
  // Runs only when no save was tried since the restore.
  if (restored_ && !saved_) Save(placement, applicationMinimized, screen, "1");
}
