// Lets a file dropped onto a window open the way Load opens it.
#pragma once

#include <QObject>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QMimeData;

// The one local file (not a folder) that the data names, or nothing: more than one file,
// a remote one or anything that is not a file is not for opening.
std::optional<std::string> droppedFile(const QMimeData* data);

// Watches the window's drags: one local file is taken, anything else refused. The file
// is opened after the drop has ended, so that the questions and boxes the opening may
// show do not hold the program it was dragged from.
class FileDrop final : public QObject {
 public:
  FileDrop(QWidget* window, std::function<void(const std::string&)> open);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(const std::string&)> open_;
};
