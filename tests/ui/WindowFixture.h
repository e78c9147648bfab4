// The main window under test: scripted message boxes and file dialogs, private folders.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"
#include "ui/MainForm.h"

// Answers the file dialogs from a queue: a path, or nullopt for Cancel.
class ScriptedFileDialogs final : public FileDialogRunner {
 public:
  bool Execute(TFileDialog& dialog, bool save, QWidget*) override {
    asked.push_back({save, dialog.FileName});
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected file dialog";
      return false;
    }
    const auto answer = answers.front();
    answers.pop_front();
    if (!answer) return false;
    dialog.FileName = *answer;
    return true;
  }
  std::deque<std::optional<std::string>> answers;
  std::vector<std::pair<bool, std::string>> asked;
};

struct Window : ::testing::Test {
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", config.path("").c_str(), 1);
    setenv("XDG_STATE_HOME", config.path("state").c_str(), 1);
    SetApplicationTitle(ApplicationTitleFrom("/usr/bin/csvrotate"));
  }
  std::unique_ptr<TForm1> open() {
    auto form = std::make_unique<TForm1>(&files);
    form->show();
    return form;
  }
  static std::string settingsPath() {
    return FormStorage::SettingsPath(QCoreApplication::applicationFilePath().toStdString());
  }
  std::string settings() const { return TempDir::read(settingsPath()); }
  TempDir config;
  TempDir data;
  ScriptedDialogs dialogs;
  ScriptedFileDialogs files;
};

// Presses Cancel, or Escape, in the progress dialog the second time the running work lets
// events through; the first time, `meanwhile` may poke at the window.
class PressCancel {
 public:
  explicit PressCancel(bool escape, std::function<void()> meanwhile = {}) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this, escape, meanwhile] {
      auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      if (++sightings_ == 1 && meanwhile) meanwhile();
      if (sightings_ != 2) return;
      if (escape) {
        QTest::keyClick(dialog, Qt::Key_Escape);
      } else {
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
      }
      pressed = true;
    });
    timer_.start();
  }
  bool pressed = false;

 private:
  QTimer timer_;
  int sightings_ = 0;
};
