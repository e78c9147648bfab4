// Random sequences of keys, characters, mouse gestures, loads, rotations and undos,
// delivered the way the window delivers them, with the invariants checked after each.
#include <gtest/gtest.h>

#include <random>

#include "app/TableFiles.h"
#include "support/TestSupport.h"

namespace {

// Answers every box at random.
class RandomDialogs final : public DialogService {
 public:
  explicit RandomDialogs(std::mt19937& rng) : rng_(rng) { InstallDialogs(this); }
  ~RandomDialogs() override { InstallDialogs(nullptr); }
  TModalResult ShowMessageBox(const DialogRequest& request) override {
    if (request.Buttons == TMsgDlgButtons::mbOK) return mrOk;
    return rng_() % 3 == 0 ? mrNo : mrYes;
  }
  void Beep(unsigned) override {}

 private:
  std::mt19937& rng_;
};

struct Driver {
  GridProbe& g;
  std::mt19937& rng;
  TempDir& dir;
  bool countsChangedInCopyMode = false;

  int pick(int n) { return n > 0 ? static_cast<int>(rng() % static_cast<unsigned>(n)) : 0; }

  // A key as the view hands it over: the open editor keeps all but a few.
  void key(TKey k, TShiftState shift) {
    if (g.EditorMode()) {
      const bool handedOn = k == VK_ESCAPE || k == VK_UP || k == VK_DOWN || k == VK_PRIOR ||
                            k == VK_NEXT || (k == VK_INSERT && shift == 0);
      if (!handedOn) return;
    }
    g.KeyDown(k, shift);
  }

  void character(TKeyChar ch) {
    if (g.EditorMode() && ch != '\r') {
      std::string text = g.Editor().Text;
      if (ch == '\b') {
        if (!text.empty()) text.pop_back();
      } else {
        text += static_cast<char>(ch);
      }
      g.EditorTextChanged(text);
      return;
    }
    g.CharInput(ch);
  }

  void mouse() {
    const int x = pick(g.ClientWidth() + 40) - 20;
    const int y = pick(g.ClientHeight() + 40) - 20;
    g.MouseDown(TMouseButton::mbLeft, pick(8) == 0 ? TShiftState{ssShift} : TShiftState{0}, x, y);
    for (int i = pick(3); i > 0; --i) {
      const int mx = pick(g.ClientWidth());
      const int my = pick(g.ClientHeight());
      g.MouseMove(0, mx, my);
    }
    const int ux = pick(g.ClientWidth() + 40) - 20;
    const int uy = pick(g.ClientHeight());
    g.MouseUp(TMouseButton::mbLeft, 0, ux, uy);
  }

  void editStep() {
    static const TKey keys[] = {VK_LEFT, VK_RIGHT,  VK_UP,     VK_DOWN,   VK_PRIOR, VK_NEXT,
                                VK_HOME, VK_END,    VK_DELETE, VK_INSERT, VK_C,     VK_X,
                                VK_V,    VK_ESCAPE, VK_RETURN, VK_F2,     VK_BACK};
    static const TShiftState shifts[] = {0, 0, 0, ssShift, ssCtrl, ssCtrl | ssShift};
    switch (pick(4)) {
      case 0:
      case 1: {
        const TKey k = keys[pick(std::size(keys))];
        key(k, shifts[pick(std::size(shifts))]);
        static const TKeyChar follow[] = {0, 0, 3, 22, 24, '\r'};
        if (const TKeyChar ch = follow[pick(std::size(follow))]) character(ch);
        break;
      }
      case 2:
        character(pick(5) == 0 ? TKeyChar('\b') : TKeyChar('a' + pick(26)));
        break;
      default:
        mouse();
        break;
    }
  }

  void anyStep() {
    // A load passes through other counts even when it ends with the same ones.
    const bool countsSet = step();
    if (!g.FCopyMode) {
      countsChangedInCopyMode = false;
    } else if (countsSet) {
      countsChangedInCopyMode = true;
    }
  }

  // Returns whether the step set the counts.
  bool step() {
    switch (pick(20)) {
      case 0:
        g.SetOptions(g.Options() ^ goEditing);
        break;
      case 1:
        LoadGrid(g,
                 dir.write("t.csv", std::string("a,b,c\r\nd\r\n,e,f,g\r\n").substr(0, pick(20))));
        return true;
      case 2:
        RotateGrid(g);
        return true;
      case 3:
        if (!g.EditorMode()) key(VK_Z, ssCtrl);
        break;
      case 4:
        g.SetClientSize(pick(400), pick(300));
        break;
      default:
        editStep();
        break;
    }
    return false;
  }
};

// A named table of random size with random fixed counts, on a five-by-five screen. The
// draws are sequenced, so a seed gives the same tables whatever the compiler.
void randomTable(GridProbe& g, std::mt19937& rng, unsigned maxCols, unsigned maxRows) {
  const int cols = 3 + static_cast<int>(rng() % maxCols);
  const int rows = 3 + static_cast<int>(rng() % maxRows);
  const int fixedCols = static_cast<int>(rng() % 2);
  const int fixedRows = static_cast<int>(rng() % 2);
  fillNamed(g, cols, rows, fixedCols, fixedRows);
  g.SetClientSize(65 * 5, 25 * 6);
}

}  // namespace

TEST(Scenario, RandomSequencesKeepTheInvariants) {
  std::mt19937 rng(20261216);
  RandomDialogs dialogs(rng);
  TempDir dir;
  for (int sequence = 0; sequence < 1500; ++sequence) {
    GridProbe g;
    randomTable(g, rng, 8, 10);
    Driver d{g, rng, dir};
    for (int step = 0; step < 40; ++step) {
      d.anyStep();
      ASSERT_TRUE(GridInvariantsHold(g, !d.countsChangedInCopyMode))
          << "sequence " << sequence << " step " << step;
    }
  }
}

TEST(Scenario, UndoingEveryStepRestoresEveryCell) {
  std::mt19937 rng(4242);
  RandomDialogs dialogs(rng);
  TempDir dir;
  for (int sequence = 0; sequence < 1500; ++sequence) {
    GridProbe g;
    randomTable(g, rng, 6, 8);
    g.SetOptions(g.Options() | goEditing);
    std::vector<std::string> before;
    for (int r = 0; r < 24; ++r) {
      for (int c = 0; c < 16; ++c) before.push_back(g.Cells(c, r));
    }
    const int rows = g.RowCount();
    Driver d{g, rng, dir};
    for (int step = 0; step < 30; ++step) {
      d.editStep();
      ASSERT_TRUE(GridInvariantsHold(g)) << "sequence " << sequence << " step " << step;
    }
    g.HideEditor();
    while (g.CanUndo()) g.Undo();
    ASSERT_EQ(g.RowCount(), rows) << "sequence " << sequence;
    std::size_t i = 0;
    for (int r = 0; r < 24; ++r) {
      for (int c = 0; c < 16; ++c, ++i) {
        ASSERT_EQ(g.Cells(c, r), before[i]) << "sequence " << sequence << " cell " << c << "," << r;
      }
    }
  }
}
