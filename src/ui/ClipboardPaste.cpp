/*
 * Turns what another program put on the clipboard into a PastedTable, preferring text/csv bytes
 * over plain text and refusing this window's own export.
 */
#include "ui/ClipboardPaste.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "app/PastedCsv.h"
#include "grid/TabbedText.h"
#include "ui/ClipboardExport.h"
#include "ui/QtCanvas.h"

bool readOutsideClipboard(PastedTable& table, TextEncoding encoding) {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
  if (!data || isOwnExport(*data)) return false;
  const QString csvType = QStringLiteral("text/csv");
  if (data->hasFormat(csvType)) {
    const QByteArray csv = data->data(csvType);
    if (!csv.isEmpty()) {
      table = ReadPastedCsv({csv.constData(), static_cast<std::size_t>(csv.size())}, encoding);
      return true;
    }
  }
  if (!data->hasText()) return false;
  const QString text = data->text();
  if (text.isEmpty()) return false;
  // Characters cellBytes could not encode are counted here and added to those the split itself
  // drops.
  std::size_t dropped = 0;
  table = SplitTabbedText(cellBytes(text, encoding, dropped));
  table.Dropped += dropped;
  return true;
}
