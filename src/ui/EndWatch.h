// EndWatch: the window's last word when it is ended from outside. SIGTERM, SIGINT and
// SIGHUP reach the event loop through a pipe; there `keep` runs, and then the signal ends
// the process as it would have at once. The display going away makes the toolkit exit,
// and `keep` runs then too.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

class EndWatch final : public QObject {
 public:
  explicit EndWatch(std::function<void()> keep, QObject* parent = nullptr);
  ~EndWatch() override;
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;

 private:
  void SignalArrived();
  static void AtExit();

  std::function<void()> keep_;
  QSocketNotifier* notifier_ = nullptr;
};
