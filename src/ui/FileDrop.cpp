/*
 * Accepts drags that carry one local file that is not a folder. On a drop it hands that file's
 * path, in the file system's encoding, to the open callback through a queued call. The filter
 * answers enter, move and drop itself and passes every other event on.
 */
#include "ui/FileDrop.h"

#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <utility>

std::optional<std::string> droppedFile(const QMimeData* data) {
  if (!data || !data->hasUrls()) return std::nullopt;
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
  const QString path = urls.front().toLocalFile();
  if (path.isEmpty() || QFileInfo(path).isDir()) return std::nullopt;
  return QFile::encodeName(path).toStdString();
}

FileDrop::FileDrop(QWidget* window, std::function<void(const std::string&)> open)
    : QObject(window), open_(std::move(open)) {
  window->setAcceptDrops(true);
  window->installEventFilter(this);
}

bool FileDrop::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDropEvent*>(event);
      if (droppedFile(drag->mimeData())) {
        drag->acceptProposedAction();
      } else {
        drag->ignore();
      }
      // Returning true keeps the window's own handlers from deciding on the drag differently.
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const std::optional<std::string> file = droppedFile(drop->mimeData());
      if (!file) {
        drop->ignore();
        return true;
      }
      drop->acceptProposedAction();
      // Queued, so open_ runs from the event loop after the drop returns; the name is copied in
      // because file ends with this scope.
      QMetaObject::invokeMethod(
          this, [this, name = *file] { open_(name); }, Qt::QueuedConnection);
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}
