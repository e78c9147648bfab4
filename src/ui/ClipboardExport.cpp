#include "ui/ClipboardExport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUuid>
#include <string>

#include "basegrid/FieldText.h"
#include "ui/QtCanvas.h"

namespace {

constexpr const char* kOwnMark = "application/x-csvrotate-block";

// Another window of this program is another program as far as pasting goes: the mark
// names this one.
const QByteArray& ownToken() {
  static const QByteArray token = QUuid::createUuid().toByteArray();
  return token;
}

}  // namespace

bool isOwnExport(const QMimeData& data) {
  return data.data(QString::fromLatin1(kOwnMark)) == ownToken();
}

void exportBlockToClipboard(const TStringGrid& grid, const TGridRect& block) {
  const std::int64_t cols = block.Right - block.Left + 1;
  const std::int64_t rows = block.Bottom - block.Top + 1;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard || cols <= 0 || rows <= 0) return;
  if (cols * rows > kMaxClipboardCells) {
    // Too big to hand out; whatever another program put there before is not this block.
    clipboard->clear();
    return;
  }
  const TableFormat& format = grid.Format();
  std::string csv;
  QString text;
  for (int r = block.Top; r <= block.Bottom; ++r) {
    if (r != block.Top) text += QLatin1Char('\n');
    for (int c = block.Left; c <= block.Right; ++c) {
      if (c != block.Left) {
        csv += format.Separator;
        text += QLatin1Char('\t');
      }
      TextRoom room;
      const std::string_view cell = grid.CellView(c, r, room);
      csv += cell;
      text += cellText(FieldValue(cell, format), format.Encoding);
    }
    csv += format.LineEnd();
  }
  auto* data = new QMimeData;
  data->setText(text);
  data->setData(QStringLiteral("text/csv"), QByteArray::fromStdString(csv));
  data->setData(QString::fromLatin1(kOwnMark), ownToken());
  clipboard->setMimeData(data);
}
