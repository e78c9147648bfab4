// The settings file: private-profile reading and writing, and the form storage rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/FormStorage.h"
#include "platform/ProfileFile.h"
#include "support/TestSupport.h"

namespace {

const ScreenMetrics kScreen{1280, 1024, 96};

WindowPlacement placementAt(int left, int top, int right, int bottom, int showCmd = 1) {
  WindowPlacement p;
  p.NormalPosition = {left, top, right, bottom};
  p.ShowCmd = showCmd;
  return p;
}

struct Settings : ::testing::Test {
  FormStorage storage() {
    FormStorage s(dir.path("csvrotate.INI"), "TForm1");
    s.AddStoredProp(
        "odFiles_FileName", [this] { return od; }, [this](const std::string& v) { od = v; });
    s.AddStoredProp(
        "sdFiles_FileName", [this] { return sd; }, [this](const std::string& v) { sd = v; });
    return s;
  }
  std::string file() const { return TempDir::read(dir.path("csvrotate.INI")); }
  TempDir dir;
  std::string od;
  std::string sd;
};

}  // namespace

TEST(ProfileFileRules, ReadsTrimmedUnquotedCaseInsensitive) {
  TempDir dir;
  ProfileFile ini(dir.write("a.INI",
                            "[Other]\r\nKey=wrong\r\n[tform1]\r\n  KEY  =  \"quoted\"  \r\n"
                            "single='x'\r\nhex=0x1F\r\nbad=12ab\r\nneg=-7\r\nlong=" +
                                std::string(3000, 'v') + "\r\n"));
  EXPECT_EQ(ini.ReadString("TForm1", "key", "d"), "quoted");
  EXPECT_EQ(ini.ReadString("TForm1", "single", "d"), "x");
  EXPECT_EQ(ini.ReadString("TForm1", "missing", "d"), "d");
  EXPECT_EQ(ini.ReadInteger("TForm1", "hex", 0), 31);
  EXPECT_EQ(ini.ReadInteger("TForm1", "bad", 5), 5);
  EXPECT_EQ(ini.ReadInteger("TForm1", "neg", 0), -7);
  EXPECT_EQ(ini.ReadString("TForm1", "long", "").size(), 2047u);
  EXPECT_EQ(ProfileFile("/nonexistent/x.INI").ReadString("S", "k", "d"), "d");
}

TEST(ProfileFileRules, WritesInPlaceAppendsToItsSectionAndKeepsTheRest) {
  TempDir dir;
  const std::string path = dir.write("a.INI", "; note\n[A]\nx=1\n\n[B]\ny=2\n");
  ProfileFile ini(path);
  ini.WriteString("A", "X", "10");
  ini.WriteString("A", "z", "3");
  ini.WriteString("C", "w", "4");
  EXPECT_EQ(TempDir::read(path), "; note\n[A]\nX=10\nz=3\n\n[B]\ny=2\n[C]\nw=4\n");
  ProfileFile created(dir.path("sub/folder/new.INI"));
  created.WriteString("S", "k", "v");
  EXPECT_EQ(TempDir::read(dir.path("sub/folder/new.INI")), "[S]\r\nk=v\r\n");
}

TEST(ProfileFileRules, ReadOnlyFileCannotBeWritten) {
  TempDir dir;
  const std::string path = dir.write("ro.INI", "[S]\r\nk=v\r\n");
  chmod(path.c_str(), 0444);
  ProfileFile ini(path);
  try {
    ini.WriteString("S", "k", "new");
    FAIL() << "no error";
  } catch (const EProfileWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
  }
  EXPECT_EQ(TempDir::read(path), "[S]\r\nk=v\r\n");
}

TEST_F(Settings, FirstCloseWritesTheElevenKeysInOrder) {
  FormStorage s = storage();
  const RestoredSettings r = s.Restore(placementAt(192, 107, 888, 587), kScreen);
  EXPECT_FALSE(r.Placement);
  EXPECT_EQ(r.State, TWindowState::wsNormal);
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
  again.Restore(placementAt(0, 0, 10, 10), kScreen);
  EXPECT_EQ(od, "/data/in.csv");
  EXPECT_EQ(sd, "'quoted'");
}

TEST_F(Settings, TaggedKeyWinsOverUntaggedAndUntaggedAloneStillWorks) {
  dir.write("csvrotate.INI",
            "[TForm1]\r\nNormPos=1,2,300,400\r\nNormPos(1280x1024)=10,20,500,600\r\n");
  auto r = storage().Restore(placementAt(0, 0, 5, 5), kScreen);
  ASSERT_TRUE(r.Placement);
  EXPECT_EQ(r.Placement->NormalPosition, (TRect{10, 20, 500, 600}));
  r = storage().Restore(placementAt(0, 0, 5, 5), {800, 600, 96});
  ASSERT_TRUE(r.Placement);
  EXPECT_EQ(r.Placement->NormalPosition, (TRect{1, 2, 300, 400}));
}

TEST_F(Settings, NumbersSeparatedByRunsOfCommasOrBlanksWithDefaults) {
  dir.write("csvrotate.INI", "[TForm1]\r\nNormPos=5 ,, 6  x,700\r\n");
  const auto r = storage().Restore(placementAt(1, 2, 30, 4), kScreen);
  ASSERT_TRUE(r.Placement);
  EXPECT_EQ(r.Placement->NormalPosition, (TRect{5, 6, 30, 700}));
  // A stored right edge not right of the left edge keeps the window where it is.
  dir.write("csvrotate.INI", "[TForm1]\r\nNormPos=50,6,40,700\r\n");
  EXPECT_FALSE(storage().Restore(placementAt(1, 2, 30, 4), kScreen).Placement);
}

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

TEST_F(Settings, OtherPixelsPerInchSkipsOnlyThePosition) {
  dir.write("csvrotate.INI",
            "[TForm1]\r\nPixelsPerInch=120\r\nNormPos=10,20,500,600\r\nShowCmd=3\r\n"
            "sdFiles_FileName=  /out.csv  \r\n");
  const auto r = storage().Restore(placementAt(0, 0, 5, 5), kScreen);
  EXPECT_FALSE(r.Placement);
  EXPECT_EQ(r.State, TWindowState::wsMaximized);
  EXPECT_EQ(sd, "/out.csv");
}

TEST_F(Settings, ShowStates) {
  const std::pair<int, TWindowState> states[] = {{1, TWindowState::wsNormal},
                                                 {3, TWindowState::wsMaximized},
                                                 {2, TWindowState::wsNormal},
                                                 {42, TWindowState::wsNormal}};
  for (const auto& [cmd, state] : states) {
    dir.write("csvrotate.INI", "[TForm1]\r\nShowCmd=" + std::to_string(cmd) + "\r\n");
    const auto r = storage().Restore(placementAt(0, 0, 5, 5), kScreen);
    EXPECT_EQ(r.State, state) << cmd;
    EXPECT_EQ(r.MinimizeApplication, cmd == 2) << cmd;
  }
}

TEST_F(Settings, MinimisedApplicationIsSavedAsShowCmdTwo) {
  FormStorage s = storage();
  s.Restore(placementAt(0, 0, 5, 5), kScreen);
  s.SaveOnClose(placementAt(0, 0, 5, 5, 1), true, kScreen);
  EXPECT_NE(file().find("ShowCmd=2\r\n"), std::string::npos);
}

TEST_F(Settings, UnwritableFileFailsAtCloseAndAgainAtTeardown) {
  const std::string path = dir.write("csvrotate.INI", "[TForm1]\r\n");
  chmod(path.c_str(), 0444);
  FormStorage s = storage();
  s.Restore(placementAt(0, 0, 5, 5), kScreen);
  EXPECT_THROW(s.SaveOnClose(placementAt(0, 0, 5, 5), false, kScreen), EProfileWriteError);
  EXPECT_THROW(s.SaveOnDestroy(placementAt(0, 0, 5, 5), false, kScreen), EProfileWriteError);
  EXPECT_EQ(TempDir::read(path), "[TForm1]\r\n");
}

TEST_F(Settings, TeardownSavesOnlyWhenNoSaveCompleted) {
  FormStorage s = storage();
  s.SaveOnDestroy(placementAt(0, 0, 5, 5), false, kScreen);  // Never restored: nothing.
  EXPECT_EQ(file(), "");
  s.Restore(placementAt(0, 0, 5, 5), kScreen);
  s.SaveOnDestroy(placementAt(0, 0, 5, 5), false, kScreen);
  EXPECT_NE(file().find("Visible=1\r\n"), std::string::npos);
}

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

TEST(ProfileFileRules, ReadOnlyFolderTakesNoNewFileButItsFilesStayWritable) {
  TempDir dir;
  std::filesystem::create_directory(dir.path("locked"));
  const std::string path = dir.write("locked/a.INI", "[S]\r\nk=v\r\n");
  chmod(dir.path("locked").c_str(), 0555);
  ProfileFile ini(path);
  ini.WriteString("S", "k", "new");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "new");
  ProfileFile fresh(dir.path("locked/b.INI"));
  EXPECT_THROW(fresh.WriteString("S", "k", "v"), EProfileWriteError);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("locked")),
                          std::filesystem::directory_iterator()),
            1);
}
