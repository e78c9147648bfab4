// The settings file: private-profile reading and writing, and the form storage rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <optional>

#include "platform/FormStorage.h"
#include "platform/ProfileFile.h"
#include "support/TestSupport.h"

namespace {

// A 1280 by 1024 screen at 96 pixels per inch whose one work area covers all of it; the size is
// what tags keys such as NormPos(1280x1024), and the work area is what restored rectangles are
// fitted into.
const ScreenMetrics kScreen{1280, 1024, 96, {{0, 0, 1280, 1024}}};

// Only the normal rectangle and the show command are set; the default show command 1 is the one
// Restore treats as a plain normal window.
WindowPlacement placementAt(int left, int top, int right, int bottom, int showCmd = 1) {
  WindowPlacement p;
  p.NormalPosition = {left, top, right, bottom};
  p.ShowCmd = showCmd;
  return p;
}

// Each test gets a fresh folder, so the settings file starts out absent unless the test writes it.
struct Settings : ::testing::Test {
  FormStorage storage() {
    // Props are written after the fixed keys, in the order they are added here, so
    // odFiles_FileName always comes before sdFiles_FileName in the file.
    FormStorage s(dir.path("csvrotate.INI"), "TForm1");
    s.AddStoredProp(
        "odFiles_FileName", [this] { return od; }, [this](const std::string& v) { od = v; });
    s.AddStoredProp(
        "sdFiles_FileName", [this] { return sd; }, [this](const std::string& v) { sd = v; });
    return s;
  }
  // An absent file reads as an empty string, which is how the teardown test sees that nothing was
  // written.
  std::string file() const { return TempDir::read(dir.path("csvrotate.INI")); }
  TempDir dir;
  std::string od;
  std::string sd;
};

}  // namespace

// The first [tform1] matches TForm1 regardless of case, and so does KEY for key; blanks around
// keys and values are trimmed and one pair of double or single quotes is taken off.
TEST(ProfileFileRules, ReadsTrimmedUnquotedCaseInsensitive) {
  TempDir dir;
  ProfileFile ini(dir.write("a.INI",
                            "[Other]\r\nKey=wrong\r\n[tform1]\r\n  KEY  =  \"quoted\"  \r\n"
                            "single='x'\r\nhex=0x1F\r\nbad=12ab\r\nneg=-7\r\nlong=" +
                                std::string(3000, 'v') + "\r\n[TForm1]\r\nlater=1\r\n"));
  ini.Load();
  EXPECT_EQ(ini.ReadString("TForm1", "key", "d"), "quoted");
  EXPECT_EQ(ini.ReadString("TForm1", "single", "d"), "x");
  EXPECT_EQ(ini.ReadString("TForm1", "missing", "d"), "d");
  // 0x1F is read as hex, 31, while 12ab is not a number at all and gives back the default 5.
  EXPECT_EQ(ini.ReadInteger("TForm1", "hex", 0), 31);
  EXPECT_EQ(ini.ReadInteger("TForm1", "bad", 5), 5);
  EXPECT_EQ(ini.ReadInteger("TForm1", "neg", 0), -7);
  // A 3000-byte value comes back cut to 2047 bytes.
  EXPECT_EQ(ini.ReadString("TForm1", "long", "").size(), 2047u);
  EXPECT_EQ(ini.ReadString("TForm1", "later", "d"), "d");  // Only the first section counts.
  // A file in a folder that does not exist loads without error and every read gives the default.
  ProfileFile missing("/nonexistent/x.INI");
  missing.Load();
  EXPECT_EQ(missing.ReadString("S", "k", "d"), "d");
}

TEST(ProfileFileRules, IntegersAtAndBeyondTheLimits) {
  // Decimal text must fit in int; hex text is taken as 32 unsigned bits, so 0xFFFFFFFF wraps to -1
  // but the 33-bit 0x100000000 is refused, as is a sign after 0x.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"2147483647", INT_MAX},      {"-2147483648", INT_MIN},
      {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
      {"0xFFFFFFFF", -1},           {"0x100000000", std::nullopt},
      {"0x-1", std::nullopt},       {"99999999999999999999", std::nullopt}};
  for (const auto& [text, value] : cases) EXPECT_EQ(ProfileFile::ParseInteger(text), value) << text;
}

// The changed line keeps its CR LF and takes the new key's case, z goes right after the last key
// of the first [A] ahead of its blank line, the second [A] is left alone, and [C] goes at the end
// after a CR LF is added to the unended last line.
TEST(ProfileFileRules, OneSaveChangesKeysInPlaceAppendsToTheSectionAndKeepsEveryOtherByte) {
  TempDir dir;
  const std::string path =
      dir.write("a.INI", "; note  \n[A]\nx=1\r\n\n[B]\ny=2\n[A]\nx=second\nlast line");
  ProfileFile ini(path);
  ini.Load();
  ini.WriteString("A", "X", "10");
  ini.WriteString("A", "z", "3");
  ini.WriteString("C", "w", "4");
  ini.WriteString("A", "z", "30");                                 // The last value written wins.
  EXPECT_EQ(TempDir::read(path).find("X=10"), std::string::npos);  // Nothing before Save.
  ini.Save();
  EXPECT_EQ(
      TempDir::read(path),
      "; note  \n[A]\nX=10\r\nz=30\r\n\n[B]\ny=2\n[A]\nx=second\nlast line\r\n[C]\r\nw=4\r\n");
  // Save makes the missing sub/folder folders before it writes the new file.
  ProfileFile created(dir.path("sub/folder/new.INI"));
  created.Load();
  created.WriteString("S", "k", "v");
  created.Save();
  EXPECT_EQ(TempDir::read(dir.path("sub/folder/new.INI")), "[S]\r\nk=v\r\n");
}

// A CR or LF in a value makes the write a no-op: the old name stays and no key named other is
// added, so the bytes come out unchanged.
TEST(ProfileFileRules, ValueWithALineBreakLeavesTheKeyAsItWas) {
  TempDir dir;
  const std::string path = dir.write("a.INI", "[S]\r\nname=/old.csv\r\n");
  ProfileFile ini(path);
  ini.Load();
  ini.WriteString("S", "name", "/new\nplanted=1");
  ini.WriteString("S", "other", "a\rb");
  ini.Save();
  EXPECT_EQ(TempDir::read(path), "[S]\r\nname=/old.csv\r\n");
}

// The failed Save reports the path in its message and leaves the file's bytes as they were.
TEST(ProfileFileRules, ReadOnlyFileCannotBeWritten) {
  TempDir dir;
  const std::string path = dir.write("ro.INI", "[S]\r\nk=v\r\n");
  chmod(path.c_str(), 0444);
  ProfileFile ini(path);
  ini.Load();
  ini.WriteString("S", "k", "new");
  try {
    ini.Save();
    ADD_FAILURE() << "no error";
  } catch (const EProfileWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
  }
  EXPECT_EQ(TempDir::read(path), "[S]\r\nk=v\r\n");
}

// A path that is there but holds no readable settings: read as empty, never replaced.
TEST(ProfileFileRules, FolderFifoDeviceOrUnreadableFileReadsEmptyAndIsNeverReplaced) {
  // A folder, a FIFO, a link to a device and a write-only file each stand at a settings path.
  TempDir dir;
  std::filesystem::create_directory(dir.path("folder.INI"));
  mkfifo(dir.path("fifo.INI").c_str(), 0644);
  std::filesystem::create_symlink("/dev/zero", dir.path("zero.INI"));
  const std::string unreadable = dir.write("unreadable.INI", "[S]\r\nk=v\r\n");
  // With mode 0200 the file can be written but not read, and Save must still refuse it rather than
  // write over settings it never read.
  chmod(unreadable.c_str(), 0200);
  for (const char* name : {"folder.INI", "fifo.INI", "zero.INI", "unreadable.INI"}) {
    ProfileFile ini(dir.path(name));
    ini.Load();
    EXPECT_EQ(ini.ReadString("S", "k", "default"), "default") << name;
    ini.WriteString("S", "k", "new");
    EXPECT_THROW(ini.Save(), EProfileWriteError) << name;
  }
  EXPECT_EQ(TempDir::read(unreadable), "[S]\r\nk=v\r\n");
  // Save did not put a regular file in place of the FIFO.
  EXPECT_TRUE(std::filesystem::is_fifo(dir.path("fifo.INI")));
}

// Restore with no file gives no placement and the normal state, and the close then writes every
// fixed key in the order of the expected text below.
TEST_F(Settings, FirstCloseWritesTheElevenKeysInOrder) {
  FormStorage s = storage();
  const RestoredSettings r = s.Restore(placementAt(192, 107, 888, 587), kScreen);
  EXPECT_FALSE(r.Placement);
  EXPECT_EQ(r.State, TWindowState::wsNormal);
  // The blanks around this name are not written; the quotes in the other name get an extra pair of
  // double quotes around them.
  od = "  /data/in.csv ";
  sd = "'quoted'";
  s.SaveOnClose(placementAt(192, 107, 888, 587), false, kScreen);
  EXPECT_EQ(file(),
            "[TForm1]\r\nFormVersion=0\r\nFlags=0\r\nShowCmd=1\r\nPixelsPerInch=96\r\n"
            "MinMaxPos(1280x1024)=-1,-1,-1,-1\r\nMinMaxPos=-1,-1,-1,-1\r\n"
            "NormPos(1280x1024)=192,107,888,587\r\nNormPos=192,107,888,587\r\nVisible=0\r\n"
            "odFiles_FileName=/data/in.csv\r\nsdFiles_FileName=\"'quoted'\"\r\n");
  // Read back, the quoted name loses only the added pair.
  od.clear();
  sd.clear();
  FormStorage again = storage();
  // A second storage over the same file reads both names back into the fields.
  again.Restore(placementAt(0, 0, 10, 10), kScreen);
  EXPECT_EQ(od, "/data/in.csv");
  EXPECT_EQ(sd, "'quoted'");
}

// The key tagged with the screen size is used when the size matches, and the untagged key when it
// does not.
TEST_F(Settings, TaggedKeyWinsOverUntaggedAndUntaggedAloneStillWorks) {
  dir.write("csvrotate.INI",
            "[TForm1]\r\nNormPos=1,2,300,400\r\nNormPos(1280x1024)=10,20,500,600\r\n");
  auto r = storage().Restore(placementAt(0, 0, 5, 5), kScreen);
  ASSERT_TRUE(r.Placement);
  EXPECT_EQ(r.Placement->NormalPosition, (TRect{10, 20, 500, 600}));
  // At 800 by 600 no key is tagged for that size, so the untagged one is used; the work area is
  // still 1280 by 1024, so the rectangle fits as stored.
  r = storage().Restore(placementAt(0, 0, 5, 5), {800, 600, 96, {{0, 0, 1280, 1024}}});
  ASSERT_TRUE(r.Placement);
  EXPECT_EQ(r.Placement->NormalPosition, (TRect{1, 2, 300, 400}));
}

// The x is no number, so that place keeps the current right edge: 5, 6, 30 from the placement and
// 700 give {5, 6, 30, 700}.
TEST_F(Settings, NumbersSeparatedByRunsOfCommasOrBlanksWithDefaults) {
  dir.write("csvrotate.INI", "[TForm1]\r\nNormPos=5 ,, 6  x,700\r\n");
  const auto r = storage().Restore(placementAt(1, 2, 30, 4), kScreen);
  ASSERT_TRUE(r.Placement);
  EXPECT_EQ(r.Placement->NormalPosition, (TRect{5, 6, 30, 700}));
  // A stored right edge not right of the left edge keeps the window where it is.
  dir.write("csvrotate.INI", "[TForm1]\r\nNormPos=50,6,40,700\r\n");
  EXPECT_FALSE(storage().Restore(placementAt(1, 2, 30, 4), kScreen).Placement);
}

// A negative FormVersion means nothing is restored, not the position, the state or the names, but
// the next close still writes FormVersion=0.
TEST_F(Settings, NegativeFormVersionSkipsTheRestore) {
  dir.write("csvrotate.INI",
            "[TForm1]\r\nFormVersion=-1\r\nNormPos=10,20,500,600\r\nShowCmd=3\r\n"
            "odFiles_FileName=/x.csv\r\n");
  FormStorage s = storage();
  const auto r = s.Restore(placementAt(0, 0, 5, 5), kScreen);
  EXPECT_FALSE(r.Placement);
  EXPECT_FALSE(r.State);
  EXPECT_EQ(od, "");
  s.SaveOnClose(placementAt(0, 0, 5, 5), false, kScreen);
  EXPECT_NE(file().find("FormVersion=0\r\n"), std::string::npos);
}

// A different PixelsPerInch drops only the rectangle; ShowCmd=3 still maximises and the stored
// name is still read, trimmed.
TEST_F(Settings, OtherPixelsPerInchSkipsOnlyThePosition) {
  dir.write("csvrotate.INI",
            "[TForm1]\r\nPixelsPerInch=120\r\nNormPos=10,20,500,600\r\nShowCmd=3\r\n"
            "sdFiles_FileName=  /out.csv  \r\n");
  const auto r = storage().Restore(placementAt(0, 0, 5, 5), kScreen);
  EXPECT_FALSE(r.Placement);
  EXPECT_EQ(r.State, TWindowState::wsMaximized);
  EXPECT_EQ(sd, "/out.csv");
}

// Only 3 maximises; 2, 6 and 7 keep the window normal and set the application-minimised flag;
// every other value, an unreadable one or none gives a plain normal window.
TEST_F(Settings, ShowStates) {
  const struct {
    const char* stored;
    TWindowState state;
    bool minimized;  // The whole application is minimised right after start.
  } states[] = {{"ShowCmd=1", TWindowState::wsNormal, false},
                {"ShowCmd=5", TWindowState::wsNormal, false},
                {"ShowCmd=9", TWindowState::wsNormal, false},
                {"ShowCmd=2", TWindowState::wsNormal, true},
                {"ShowCmd=6", TWindowState::wsNormal, true},
                {"ShowCmd=7", TWindowState::wsNormal, true},
                {"ShowCmd=3", TWindowState::wsMaximized, false},
                {"ShowCmd=0", TWindowState::wsNormal, false},
                {"ShowCmd=4", TWindowState::wsNormal, false},
                {"ShowCmd=8", TWindowState::wsNormal, false},
                {"ShowCmd=42", TWindowState::wsNormal, false},
                {"ShowCmd=x", TWindowState::wsNormal, false},
                {"", TWindowState::wsNormal, false}};
  for (const auto& [stored, state, minimized] : states) {
    dir.write("csvrotate.INI", std::string("[TForm1]\r\n") + stored + "\r\n");
    const auto r = storage().Restore(placementAt(0, 0, 5, 5), kScreen);
    EXPECT_EQ(r.State, state) << stored;
    EXPECT_EQ(r.MinimizeApplication, minimized) << stored;
  }
}

// The minimised flag passed at save wins over the placement's show command 1.
TEST_F(Settings, MinimisedApplicationIsSavedAsShowCmdTwo) {
  FormStorage s = storage();
  s.Restore(placementAt(0, 0, 5, 5), kScreen);
  s.SaveOnClose(placementAt(0, 0, 5, 5, 1), true, kScreen);
  EXPECT_NE(file().find("ShowCmd=2\r\n"), std::string::npos);
}

// The read-only file makes the close throw, and the teardown save neither throws nor writes.
TEST_F(Settings, UnwritableFileFailsAtCloseAndNotAgainAtTeardown) {
  const std::string path = dir.write("csvrotate.INI", "[TForm1]\r\n");
  chmod(path.c_str(), 0444);
  FormStorage s = storage();
  s.Restore(placementAt(0, 0, 5, 5), kScreen);
  EXPECT_THROW(s.SaveOnClose(placementAt(0, 0, 5, 5), false, kScreen), EProfileWriteError);
  EXPECT_NO_THROW(s.SaveOnDestroy(placementAt(0, 0, 5, 5), false, kScreen));
  EXPECT_EQ(TempDir::read(path), "[TForm1]\r\n");
}

// The teardown writes only after a Restore and only if no save has completed; that write records
// Visible=1, while a close records Visible=0.
TEST_F(Settings, TeardownSavesOnlyWhenNoSaveCompleted) {
  FormStorage s = storage();
  s.SaveOnDestroy(placementAt(0, 0, 5, 5), false, kScreen);  // Never restored: nothing.
  EXPECT_EQ(file(), "");
  s.Restore(placementAt(0, 0, 5, 5), kScreen);
  s.SaveOnDestroy(placementAt(0, 0, 5, 5), false, kScreen);  // Restored, never saved.
  EXPECT_NE(file().find("Visible=1\r\n"), std::string::npos);
  // The save at close completed: the teardown writes nothing more.
  FormStorage again = storage();
  again.Restore(placementAt(0, 0, 5, 5), kScreen);
  again.SaveOnClose(placementAt(10, 20, 300, 400), false, kScreen);
  const std::string closed = file();
  EXPECT_NE(closed.find("Visible=0\r\n"), std::string::npos);
  EXPECT_NE(closed.find("\r\nNormPos=10,20,300,400\r\n"), std::string::npos);
  // A different rectangle and the minimised flag here would show up in the file if anything were
  // written.
  again.SaveOnDestroy(placementAt(50, 60, 700, 800), true, kScreen);
  EXPECT_EQ(file(), closed);
}

// Two screens side by side: a large one with a task bar at its foot, a small one to its right.
const std::vector<TRect> kTwoScreens{{0, 0, 1920, 1040}, {1920, 200, 2720, 800}};

// A case's name, the rectangle given to FitToScreens and the rectangle it must return.
struct FitCase {
  const char* name;
  TRect stored;
  TRect expected;
};

// Names the case in test output in place of the raw bytes of the struct.
void PrintTo(const FitCase& c, std::ostream* os) {
  *os << c.name;
}

class FitToScreensCases : public ::testing::TestWithParam<FitCase> {};

// E.g. MostlyOffTheRight is 980 by 800, too big for the 800 by 600 screen, so it is put on the
// large one with its right and bottom edges on 1920 and 1040: {940, 240, 1920, 1040}.
TEST_P(FitToScreensCases, LandsWhollyOnAScreen) {
  EXPECT_EQ(FitToScreens(GetParam().stored, kTwoScreens), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Placement, FitToScreensCases,
    ::testing::Values(
        FitCase{"OnScreen", {100, 100, 800, 600}, {100, 100, 800, 600}},
        FitCase{"OnTheSmallScreen", {2000, 300, 2400, 500}, {2000, 300, 2400, 500}},
        // Only the large screen holds it whole: the buttons at its right edge show.
        FitCase{"MostlyOffTheRight", {2620, 700, 3600, 1500}, {940, 240, 1920, 1040}},
        FitCase{"NearTheRightEdge", {1500, 100, 1900, 300}, {1500, 100, 1900, 300}},
        FitCase{"PastTheRightEdge", {1600, 100, 2000, 300}, {1520, 100, 1920, 300}},
        FitCase{"TopEdgeTooShortOnScreen", {2640, 300, 3000, 600}, {2360, 300, 2720, 600}},
        FitCase{"FarOffTopLeft", {-5000, -5000, -4000, -4500}, {0, 0, 1000, 500}},
        FitCase{"TitleAboveTheScreen", {300, -20, 900, 400}, {300, 0, 900, 420}},
        FitCase{"TitleUnderTheTaskBar", {300, 1010, 900, 1300}, {300, 750, 900, 1040}},
        FitCase{"Huge", {0, 0, 40000, 40000}, {0, 0, 1920, 1040}},
        FitCase{"IntLimits", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {0, 0, 1920, 1040}},
        FitCase{"NoHeight", {100, 100, 500, 100}, {100, 100, 500, 101}}),
    [](const auto& info) { return std::string(info.param.name); });

// With no screens there is nowhere to fit it, and the rectangle comes back as given, limits and
// all.
TEST(Placement, NoScreensLeaveTheRectangleAlone) {
  EXPECT_EQ(FitToScreens({INT_MIN, 0, INT_MAX, 10}, {}), (TRect{INT_MIN, 0, INT_MAX, 10}));
}

// A stored rectangle spanning the whole int range is cut down to kScreen's work area.
TEST_F(Settings, RestoredRectangleIsBroughtOntoTheScreen) {
  dir.write("csvrotate.INI",
            "[TForm1]\r\nNormPos=-2147483648,-2147483648,2147483647,2147483647\r\n");
  const auto r = storage().Restore(placementAt(0, 0, 5, 5), kScreen);
  ASSERT_TRUE(r.Placement);
  EXPECT_EQ(r.Placement->NormalPosition, (TRect{0, 0, 1280, 1024}));
}

// The name with a line break is not written, so the old name stays and no NormPos line is planted.
TEST_F(Settings, NameWithALineBreakKeepsTheStoredName) {
  dir.write("csvrotate.INI", "[TForm1]\r\nodFiles_FileName=/old.csv\r\n");
  FormStorage s = storage();
  s.Restore(placementAt(0, 0, 5, 5), kScreen);
  od = "/new\r\nNormPos=0,0,1,1";
  s.SaveOnClose(placementAt(0, 0, 5, 5), false, kScreen);
  EXPECT_NE(file().find("odFiles_FileName=/old.csv\r\n"), std::string::npos);
  EXPECT_EQ(file().find("NormPos=0,0,1,1"), std::string::npos);
}

// The folder is XDG_CONFIG_HOME, or else $HOME/.config; the name is the executable's with its last
// extension, if any, replaced by .INI, so tool.v2.bin gives tool.v2.INI.
TEST(SettingsPath, NamedAfterTheExecutableInTheConfigFolder) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(FormStorage::SettingsPath("/usr/bin/csvrotate"), "/cfg/csvrotate.INI");
  EXPECT_EQ(FormStorage::SettingsPath("/opt/TABLES.EXE"), "/cfg/TABLES.INI");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(FormStorage::SettingsPath("/a/tool.v2.bin"), "/home/u/.config/tool.v2.INI");
  setenv("HOME", home.c_str(), 1);
}

// A relative folder is ignored, and without a home there is no settings file at all
// (rather than one in whatever folder the program was started from).
TEST(SettingsPath, FollowsTheXdgRules) {
  // The old HOME is kept here and put back at the end so later tests see it.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const struct {
    const char* config;  // nullptr: unset.
    const char* home;
    std::string path;
  } cases[] = {
      {"/cfg", nullptr, "/cfg/csvrotate.INI"},
      {"cfg", "/home/u", "/home/u/.config/csvrotate.INI"},
      {"", "/home/u/", "/home/u/.config/csvrotate.INI"},
      {"cfg", nullptr, ""},
      {nullptr, "", ""},
      {nullptr, "home", ""},
  };
  // Each case sets or unsets both variables before asking for the path.
  for (const auto& c : cases) {
    if (c.config) {
      setenv("XDG_CONFIG_HOME", c.config, 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    if (c.home) {
      setenv("HOME", c.home, 1);
    } else {
      unsetenv("HOME");
    }
    EXPECT_EQ(FormStorage::SettingsPath("/usr/bin/csvrotate"), c.path)
        << (c.config ? c.config : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", home.c_str(), 1);
}

// The working folder is moved to the empty temporary one so any file written with an empty path
// would show up there.
TEST(SettingsPath, WithoutAFileTheSettingsStayInMemory) {
  TempDir dir;
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path(""));
  FormStorage s("", "TForm1");
  s.Restore(placementAt(0, 0, 5, 5), kScreen);
  EXPECT_NO_THROW(s.SaveOnClose(placementAt(0, 0, 5, 5), false, kScreen));
  // A close with no file still counts as a completed save.
  EXPECT_TRUE(s.Saved());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path("")));
  std::filesystem::current_path(here);
}

// A second window, or an editor, wrote to the file after this window read it.
TEST_F(Settings, CloseKeepsWhatOthersWroteMeanwhile) {
  // This window's own copy has ShowCmd=3 and Note=mine when it restores.
  dir.write("csvrotate.INI", "[TForm1]\r\nShowCmd=3\r\nNote=mine\r\n");
  FormStorage s = storage();
  s.Restore(placementAt(0, 0, 5, 5), kScreen);
  dir.write("csvrotate.INI",
            "[TForm1]\r\nShowCmd=1\r\nNote=theirs\r\n[Other]\r\nodFiles_FileName=kept\r\n");
  od = "/mine.csv";
  // The close writes over the newer file: its own keys take their new values, ShowCmd 3 from the
  // placement, while Note=theirs and the [Other] section stay as the other writer left them.
  s.SaveOnClose(placementAt(0, 0, 5, 5, 3), false, kScreen);
  const std::string after = file();
  EXPECT_NE(after.find("[TForm1]\r\nShowCmd=3\r\nNote=theirs\r\n"), std::string::npos) << after;
  EXPECT_NE(after.find("odFiles_FileName=/mine.csv\r\n"), std::string::npos) << after;
  EXPECT_NE(after.find("[Other]\r\nodFiles_FileName=kept\r\n"), std::string::npos) << after;
}

// In a folder with mode 0555 the existing file is still rewritten, a new file cannot be made, and
// the failed attempt leaves only a.INI in the folder.
TEST(ProfileFileRules, ReadOnlyFolderTakesNoNewFileButItsFilesStayWritable) {
  TempDir dir;
  std::filesystem::create_directory(dir.path("locked"));
  const std::string path = dir.write("locked/a.INI", "[S]\r\nk=v\r\n");
  chmod(dir.path("locked").c_str(), 0555);
  ProfileFile ini(path);
  ini.Load();
  ini.WriteString("S", "k", "new");
  ini.Save();
  EXPECT_EQ(TempDir::read(path), "[S]\r\nk=new\r\n");
  ProfileFile fresh(dir.path("locked/b.INI"));
  fresh.Load();
  fresh.WriteString("S", "k", "v");
  EXPECT_THROW(fresh.Save(), EProfileWriteError);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("locked")),
                          std::filesystem::directory_iterator()),
            1);
}
