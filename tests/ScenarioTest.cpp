// Random sequences of keys, characters, mouse gestures, loads, rotations and undos,
// delivered the way the window delivers them, with the invariants checked after each.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sstream>

#include "app/TableFiles.h"
#include "support/TestSupport.h"

namespace {

// Answers every box at random.
class RandomDialogs final : public DialogService {
 public:
  // The constructor installs this object as the dialog service and the destructor removes it, so
  // it must outlive every grid call that can show a box. The generator is held by reference and
  // shared with the Driver, so each answer uses up a draw from the same seeded sequence.
  explicit RandomDialogs(std::mt19937& rng) : rng_(rng) { InstallDialogs(this); }
  ~RandomDialogs() override { InstallDialogs(nullptr); }
  TModalResult ShowMessageBox(const DialogRequest& request) override {
    if (request.Buttons == TMsgDlgButtons::mbOK) return mrOk;
    // A box with only an OK button gets mrOk; any other box gets mrNo one time in three and mrYes
    // otherwise.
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
  // Set when a step sets the counts while the grid is in copy mode, and cleared as soon as copy
  // mode ends; its negation tells GridInvariantsHold whether the copy-mode checks still apply.
  bool countsChangedInCopyMode = false;

  // Draws from 0 to n-1, and gives 0 for n of zero or less, so an empty client area still yields a
  // coordinate.
  int pick(int n) { return n > 0 ? static_cast<int>(rng() % static_cast<unsigned>(n)) : 0; }

  // A key as the view hands it over: the open editor keeps all but a few.
  void key(TKey k, TShiftState shift) {
    if (g.EditorMode()) {
      // With the editor open, only Escape, Up, Down, Page Up, Page Down and an unshifted Insert
      // reach the grid; any other key is dropped here.
      const bool handedOn = k == VK_ESCAPE || k == VK_UP || k == VK_DOWN || k == VK_PRIOR ||
                            k == VK_NEXT || (k == VK_INSERT && shift == 0);
      if (!handedOn) return;
    }
    g.KeyDown(k, shift);
  }

  void character(TKeyChar ch) {
    // While the editor is open, every character except CR edits the editor's text directly:
    // backspace drops the last character, anything else is appended, and the whole new text goes
    // to EditorTextChanged. CR, and every character with the editor closed, go to CharInput
    // instead.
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
    // The press may land up to 20 pixels outside the client area; for a width of 100, pick(140)
    // gives 0 to 139, which becomes -20 to 119.
    const int x = pick(g.ClientWidth() + 40) - 20;
    const int y = pick(g.ClientHeight() + 40) - 20;
    g.MouseDown(TMouseButton::mbLeft, pick(8) == 0 ? TShiftState{ssShift} : TShiftState{0}, x, y);
    // Zero to two moves, each kept inside the client area.
    for (int i = pick(3); i > 0; --i) {
      const int mx = pick(g.ClientWidth());
      const int my = pick(g.ClientHeight());
      g.MouseMove(0, mx, my);
    }
    const int ux = pick(g.ClientWidth() + 40) - 20;
    // The release may fall left or right of the client area, but never above or below it.
    const int uy = pick(g.ClientHeight());
    g.MouseUp(TMouseButton::mbLeft, 0, ux, uy);
  }

  void editStep() {
    static const TKey keys[] = {VK_LEFT, VK_RIGHT,  VK_UP,     VK_DOWN,   VK_PRIOR, VK_NEXT,
                                VK_HOME, VK_END,    VK_DELETE, VK_INSERT, VK_C,     VK_X,
                                VK_V,    VK_ESCAPE, VK_RETURN, VK_F2,     VK_BACK};
    // Half of the entries are unshifted, so a key is plain half the time.
    static const TShiftState shifts[] = {0, 0, 0, ssShift, ssCtrl, ssCtrl | ssShift};
    // Cases 0 and 1 send a key (one draw in two); case 2 sends a character and the default sends a
    // mouse gesture (one in four each).
    switch (pick(4)) {
      case 0:
      case 1: {
        const TKey k = keys[pick(std::size(keys))];
        key(k, shifts[pick(std::size(shifts))]);
        // Two of the six entries are zero, so a third of the keys are followed by no character.
        static const TKeyChar follow[] = {0, 0, 3, 22, 24, '\r'};
        if (const TKeyChar ch = follow[pick(std::size(follow))]) character(ch);
        break;
      }
      case 2:
        // One character in five is a backspace; the rest are lowercase letters.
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
    // Cases 0 to 4 each come up once in twenty draws, and editing takes the other fifteen.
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
        // Undo is sent only with no editor open.
        if (!g.EditorMode()) key(VK_Z, ssCtrl);
        break;
      case 4:
        // Widths of 0 to 399 and heights of 0 to 299, including an empty client area.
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
  // Gives 3 to maxCols+2 columns and 3 to maxRows+2 rows, with zero or one fixed column and zero
  // or one fixed row.
  const int cols = 3 + static_cast<int>(rng() % maxCols);
  const int rows = 3 + static_cast<int>(rng() % maxRows);
  const int fixedCols = static_cast<int>(rng() % 2);
  const int fixedRows = static_cast<int>(rng() % 2);
  fillNamed(g, cols, rows, fixedCols, fixedRows);
  g.SetClientSize(65 * 5, 25 * 6);
}

// The table as the user sees it, each command written out the plain way: a reference for
// the grid, which keeps its cells, lines and undo steps quite differently.
struct Model {
  using Table = std::vector<std::vector<std::string>>;
  Table t;  // Rows of cells.
  int fixedCols = 0;
  int fixedRows = 0;
  std::vector<Table> undo;            // The whole table before each step, newest last.
  std::optional<TGridRect> lastEdit;  // Typing into this block again joins the newest step.

  // Reads the first row, so the table must never be empty; deleteLines and load each keep at least
  // one line.
  int cols() const { return static_cast<int>(t[0].size()); }
  int rows() const { return static_cast<int>(t.size()); }
  void keepFixedInside() {
    // Keeps at least one column and one row unfixed; deleting down to one row with one fixed row
    // leaves zero fixed rows.
    fixedCols = std::min(fixedCols, cols() - 1);
    fixedRows = std::min(fixedRows, rows() - 1);
  }
  void fill(const TGridRect& r, const std::string& text) {
    // A fill of the same block as the last edit joins the newest undo step rather than saving the
    // table again.
    if (lastEdit != r) undo.push_back(t);
    lastEdit = r;
    for (int row = r.Top; row <= r.Bottom; ++row) {
      for (int col = r.Left; col <= r.Right; ++col) t[row][col] = text;
    }
  }
  // Each keystroke puts the editor's text into the block, unless every cell of the block
  // holds that text already.
  void type(const TGridRect& r, const std::string& text) {
    // Fills each prefix of the text in turn, as keystrokes would. If a one-cell block holds "a"
    // and the text is "az", n=1 matches and is skipped, then n=2 fills "az" and saves one undo
    // step.
    for (std::size_t n = 1; n <= text.size(); ++n) {
      bool holds = true;
      for (int row = r.Top; row <= r.Bottom; ++row) {
        for (int col = r.Left; col <= r.Right; ++col)
          holds = holds && t[row][col] == text.substr(0, n);
      }
      if (!holds) fill(r, text.substr(0, n));
    }
  }
  void lineStep() {
    // Saves the whole table and forgets the edited block, so typing after a line command opens a
    // new step.
    undo.push_back(t);
    lastEdit.reset();
  }
  void insertLine(int at) {
    lineStep();
    // Inserts an empty line above row `at`; the fixed counts are left as they are.
    t.insert(t.begin() + at, std::vector<std::string>(t[0].size()));
  }
  void deleteLines(int top, int bottom) {
    if (rows() == 1) return;  // The one line stays: nothing changes, nothing to undo.
    lineStep();
    const Table before = t;
    t.erase(t.begin() + top, t.begin() + bottom + 1);
    // Reached only when the block covered every line. For example, deleting rows 0 to 2 of three
    // rows puts the old row 0 back, and that still counts as an undo step.
    if (t.empty()) t.push_back(before[0]);  // A table keeps at least one line.
    keepFixedInside();
  }
  static Table transposed(const Table& a) {
    // A table with 2 rows of 3 cells becomes 3 rows of 2; the first row gives the new row count.
    Table b(a[0].size(), std::vector<std::string>(a.size()));
    for (std::size_t r = 0; r < a.size(); ++r) {
      for (std::size_t c = 0; c < a[r].size(); ++c) b[c][r] = a[r][c];
    }
    return b;
  }
  void rotate() {
    t = transposed(t);
    // Rotation saves no undo step but transposes every saved table, so a later undo brings back a
    // rotated table. The fixed counts are not swapped, only clamped to the new sizes.
    for (Table& step : undo) step = transposed(step);
    if (lastEdit)
      lastEdit = TGridRect{lastEdit->Top, lastEdit->Left, lastEdit->Bottom, lastEdit->Right};
    keepFixedInside();
  }
  void undoStep() {
    // With no saved step, undo changes nothing.
    if (undo.empty()) return;
    t = undo.back();
    undo.pop_back();
    lastEdit.reset();
  }
  // Lines end at CR LF; the widest line gives the columns, so every field is in the table.
  void load(const std::string& bytes) {
    std::vector<std::string> lines;
    // "a,b\r\nc" gives the lines "a,b" and "c"; a final CR LF adds no empty line, and a lone CR
    // stays in its field.
    for (std::size_t start = 0; start < bytes.size();) {
      std::size_t end = bytes.find("\r\n", start);
      if (end == std::string::npos) end = bytes.size();
      lines.push_back(bytes.substr(start, end - start));
      start = end + 2;
    }
    if (lines.empty()) lines.push_back("");
    t.clear();
    for (const std::string& line : lines) {
      // Each comma opens a new field, so "a,,b" gives "a", "" and "b", and an empty line gives a
      // single empty field.
      std::vector<std::string> fields{""};
      for (const char ch : line) {
        if (ch == ',') {
          fields.emplace_back();
        } else {
          fields.back() += ch;
        }
      }
      t.push_back(fields);
    }
    std::size_t widest = 0;
    for (const auto& row : t) widest = std::max(widest, row.size());
    for (auto& row : t) row.resize(widest);
    // A load starts with no fixed lines, no undo steps and no edited block.
    fixedCols = fixedRows = 0;
    undo.clear();
    lastEdit.reset();
  }
  std::string saved() const {
    std::string bytes;
    for (const auto& row : t) {
      // Fields are joined with commas and every row ends with CR LF, the last one included;
      // nothing is quoted.
      for (std::size_t c = 0; c < row.size(); ++c) bytes += (c ? "," : "") + row[c];
      bytes += "\r\n";
    }
    return bytes;
  }
};

::testing::AssertionResult sameAsModel(const GridProbe& g, const Model& m) {
  // The counts are compared first, so the cell loop below only reads indices the grid has.
  if (g.ColCount() != m.cols() || g.RowCount() != m.rows()) {
    return ::testing::AssertionFailure() << "counts " << g.ColCount() << "x" << g.RowCount()
                                         << ", model " << m.cols() << "x" << m.rows();
  }
  if (g.FixedCols() != m.fixedCols || g.FixedRows() != m.fixedRows) {
    return ::testing::AssertionFailure() << "fixed counts " << g.FixedCols() << "," << g.FixedRows()
                                         << ", model " << m.fixedCols << "," << m.fixedRows;
  }
  // Only whether any undo step exists is compared, not how many there are.
  if (g.CanUndo() != !m.undo.empty()) {
    return ::testing::AssertionFailure() << "can undo: " << g.CanUndo();
  }
  for (int r = 0; r < m.rows(); ++r) {
    for (int c = 0; c < m.cols(); ++c) {
      if (g.Cells(c, r) != m.t[r][c]) {
        return ::testing::AssertionFailure() << "cell " << c << "," << r << " holds '"
                                             << g.Cells(c, r) << "', model '" << m.t[r][c] << "'";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(Scenario, RandomCommandsMatchThePlainModelCellByCell) {
  std::mt19937 rng(27);
  ScriptedDialogs dialogs;
  TempDir dir;
  // Inclusive at both ends.
  auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % unsigned(hi - lo + 1)); };
  auto word = [&] {
    std::string w;
    // Zero to three letters from 'a' to 'd', so a word can be empty.
    for (int i = pick(0, 3); i > 0; --i) w += static_cast<char>('a' + pick(0, 3));
    return w;
  };
  for (int sequence = 0; sequence < 400; ++sequence) {
    GridProbe g;
    Model m;
    const int cols = pick(1, 5);
    const int rows = pick(1, 6);
    // A fixed column or row is drawn only when there is more than one.
    const int fixedCols = cols > 1 ? pick(0, 1) : 0;
    const int fixedRows = rows > 1 ? pick(0, 1) : 0;
    fillNamed(g, cols, rows, fixedCols, fixedRows);
    g.SetOptions(g.Options() | goEditing);
    m.t = tableOf(g);
    m.fixedCols = g.FixedCols();
    m.fixedRows = g.FixedRows();
    ASSERT_TRUE(sameAsModel(g, m)) << "sequence " << sequence;
    std::ostringstream history;  // The steps so far, for the message of a failure.
    for (int step = 0; step < 40; ++step) {
      // A block of the cells a user can select: none of the fixed ones.
      const int left = pick(m.fixedCols, m.cols() - 1);
      // Starts from the fixed counts, so the block never holds a fixed cell; keepFixedInside keeps
      // this range non-empty.
      const int top = pick(m.fixedRows, m.rows() - 1);
      const TGridRect block{left, top, pick(left, m.cols() - 1), pick(top, m.rows() - 1)};
      std::string what;
      switch (pick(0, 9)) {
        case 0:
        case 1: {
          what = "type";
          // The trailing "z" keeps the typed text from being empty.
          const std::string text = word() + "z";
          g.SetSelection(block);
          g.type(text);
          g.HideEditor();
          m.type(block, text);
          break;
        }
        case 2:
          what = "clear";
          g.SetSelection(block);
          // The model clears the block with a single fill, which joins the newest step when the
          // same block was just typed into.
          g.key(VK_DELETE);
          m.fill(block, "");
          break;
        case 3: {
          what = "insert line";
          const bool yes = pick(0, 3) != 0;
          g.FocusCell(block.Left, block.Top, false);
          // The answer is queued before the key; the check after every step requires it to have
          // been taken by a confirmation box.
          dialogs.answer(yes ? mrYes : mrNo);
          g.key(VK_INSERT, ssShift);
          if (yes) m.insertLine(block.Top);
          if (!yes) what += ", no";
          break;
        }
        case 4: {
          what = "delete lines";
          const bool yes = pick(0, 3) != 0;
          g.SetSelection(block);
          dialogs.answer(yes ? mrYes : mrNo);
          g.key(VK_DELETE, ssCtrl);
          if (yes) m.deleteLines(block.Top, block.Bottom);
          if (!yes) what += ", no";
          break;
        }
        case 5:
          what = "rotate";
          RotateGrid(g);
          m.rotate();
          break;
        case 6:
        case 7:
          what = "undo";
          g.key(VK_Z, ssCtrl);
          m.undoStep();
          break;
        case 8: {
          what = "load";
          std::string bytes;
          for (int line = pick(0, 4); line > 0; --line) {
            // The comma is added only between fields, so a line of one field has no comma.
            for (int f = pick(1, 4); f > 0; --f) bytes += word() + (f > 1 ? "," : "");
            bytes += "\r\n";
          }
          if (pick(0, 2) == 0) bytes += word();  // A last line without its end.
          LoadGrid(g, dir.write("in.csv", bytes));
          m.load(bytes);
          what += " of \"" + bytes + "\"";
          break;
        }
        default:
          what = "save";
          SaveGrid(g, dir.path("out.csv"));
          ASSERT_EQ(TempDir::read(dir.path("out.csv")), m.saved())
              << "sequence " << sequence << " step " << step;
          break;
      }
      history << "\n  " << what << " " << block << " -> " << g.ColCount() << "x" << g.RowCount();
      // Fails when a step left a queued answer unused.
      ASSERT_TRUE(dialogs.answers.empty());
      ASSERT_TRUE(sameAsModel(g, m))
          << "sequence " << sequence << " step " << step << history.str();
      ASSERT_TRUE(GridInvariantsHold(g)) << "sequence " << sequence << " step " << step;
    }
  }
}

TEST(Scenario, RandomSequencesKeepTheInvariants) {
  std::mt19937 rng(20261216);
  RandomDialogs dialogs(rng);
  TempDir dir;
  // One shared seeded generator drives the tables, the steps and the dialog answers, so a failing
  // sequence number replays the same run.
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
    // The snapshot covers 16 columns and 24 rows, more than randomTable with 6 and 8 makes (at
    // most 8 columns and 10 rows), and the same span is compared after the undos.
    for (int r = 0; r < 24; ++r) {
      for (int c = 0; c < 16; ++c) before.push_back(g.Cells(c, r));
    }
    const int rows = g.RowCount();
    Driver d{g, rng, dir};
    for (int step = 0; step < 30; ++step) {
      // Only editing steps here: no loads, rotations, resizes or option changes.
      d.editStep();
      ASSERT_TRUE(GridInvariantsHold(g)) << "sequence " << sequence << " step " << step;
    }
    // Closes the editor so that its edit is finished before the undos.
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
