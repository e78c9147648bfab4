// Dropping a file onto the window opens it as Load would; anything else is refused.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "ui/WindowFixture.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Each test starts with a one-cell table holding "mine", so any load shows as a change and any
// refusal as none.
struct FileDropWindow : Window {
  void SetUp() override {
    Window::SetUp();
    form = open();
    fillGrid(form->sgData, {{"mine"}});
  }
  // Drags the data over the grid and drops it there, as a file manager does; true when
  // the window took the drag.
  bool drop(const QList<QUrl>& urls, const QString& text = {}) {
    QMimeData mime;
    // Only what is given goes into the mime data, so the "text" case carries no URLs at all.
    if (!urls.isEmpty()) mime.setUrls(urls);
    if (!text.isEmpty()) mime.setText(text);
    QWidget* target = form->sgDataView->viewport();
    const QPoint at = target->rect().center();
    // The enter event decides the result. The drop is sent even when the enter was refused, so a
    // refused drag must also leave the table untouched once dropped.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    const bool taken = enter.isAccepted();
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    QApplication::processEvents();  // The file opens once the drop has ended.
    return taken;
  }
  static QUrl local(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path));
  }
  std::unique_ptr<TForm1> form;
};

}  // namespace

TEST_F(FileDropWindow, OneFileOpensAsLoadWould) {
  const std::string in = data.write("dropped.csv", "a,b\r\nc,d\r\n");
  EXPECT_TRUE(drop({local(in)}));
  EXPECT_EQ(tableOf(form->sgData), (Rows{{"a", "b"}, {"c", "d"}}));
  EXPECT_EQ(form->lblFileName->text().toStdString(), in);
  // A dropped file sets the open dialog's file name and the label just as Load does, and no dialog
  // is shown.
  EXPECT_EQ(form->odFiles.FileName, in);
  EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(FileDropWindow, UnsavedChangesAreAskedAboutFirst) {
  const std::string in = data.write("dropped.csv", "a\r\n");
  // Marking the table modified makes the drop ask first. Cancel keeps the table; on the second
  // drop, No discards the changes and loads the file.
  form->sgData.SetModified(true);
  dialogs.answer(mrCancel);
  drop({local(in)});
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Text, "The table has changed. Save the changes?");
  EXPECT_EQ(form->sgData.Cells(0, 0), "mine");
  dialogs.answer(mrNo);
  drop({local(in)});
  EXPECT_EQ(form->sgData.Cells(0, 0), "a");
}

TEST_F(FileDropWindow, AFileThatCannotBeReadEndsInTheErrorBox) {
  dialogs.answer(mrOk);
  // A path that does not exist gives one error box and keeps the table, yet the open dialog's file
  // name still takes the dropped path.
  drop({local(data.path("gone.csv"))});
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Text, "File not found.");
  EXPECT_EQ(form->sgData.Cells(0, 0), "mine");
  EXPECT_EQ(form->odFiles.FileName, data.path("gone.csv"));
}

TEST_F(FileDropWindow, AnythingButOneLocalFileIsRefusedWithoutAChange) {
  const std::string a = data.write("a.csv", "a\r\n");
  const std::string b = data.write("b.csv", "b\r\n");
  const struct {
    const char* what;
    QList<QUrl> urls;
    QString text;
  } cases[] = {
      {"two files", {local(a), local(b)}, {}},
      {"a remote file", {QUrl(QStringLiteral("https://example.org/a.csv"))}, {}},
      {"a folder", {local(data.path(""))}, {}},
      {"text", {}, QStringLiteral("a,b")},
  };
  // Each refused drop leaves the table and the file name as they were. The check after the loop
  // covers beeps as well as boxes, since events records both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(drop(c.urls, c.text));
    EXPECT_EQ(tableOf(form->sgData), (Rows{{"mine"}}));
    EXPECT_TRUE(form->odFiles.FileName.empty());
  }
  EXPECT_TRUE(dialogs.events.empty());
}

TEST_F(Window, HasTheProgramsIcon) {
  auto form = open();
  const QIcon icon = form->windowIcon();
  ASSERT_FALSE(icon.isNull());
  // A non-null icon is not enough: it must also give a 32-pixel image.
  EXPECT_FALSE(icon.pixmap(32).isNull());
}
