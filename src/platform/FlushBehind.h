// Flushes a file to the disk in a thread of its own while more of it is being written.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// Where the disk keeps a cache of its own, the flush at the end of a save waits for
// everything written since the last flush; flushing behind the writer leaves it little.
class FlushBehind {
 public:
  FlushBehind() = default;
  ~FlushBehind() { Stop(); }
  FlushBehind(const FlushBehind&) = delete;
  FlushBehind& operator=(const FlushBehind&) = delete;

  // Asks for a flush of fd's data; asked while one runs, it follows that one.
  void Request(int fd);
  // Waits for the flush asked for and ends the thread. The first error a flush met, or 0;
  // the system reports a write-back error to one flush only, so it must not be lost.
  int Stop() noexcept;

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  int fd_ = -1;  // The file to flush next; -1 when nothing is asked.
  bool busy_ = false;
  bool stopping_ = false;
  int error_ = 0;
};
