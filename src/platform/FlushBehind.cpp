#include "platform/FlushBehind.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

void FlushBehind::Request(int fd) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Asked while a flush runs: another one follows it at once, for what came meanwhile.
    fd_ = fd;
    if (busy_) return;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&FlushBehind::Run, this);
    } catch (const std::system_error&) {
      // No thread to spare: the flush at the end does it all.
      const std::lock_guard lock(mutex_);
      fd_ = -1;
      return;
    }
  }
  wake_.notify_one();
}

int FlushBehind::Stop() noexcept {
  if (thread_.joinable()) {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  const std::lock_guard lock(mutex_);
  stopping_ = false;
  fd_ = -1;
  return error_;
}

void FlushBehind::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || fd_ >= 0; });
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    busy_ = true;
    lock.unlock();
    const int error = ::fdatasync(fd) == 0 || errno == EINVAL ? 0 : errno;
    lock.lock();
    busy_ = false;
    if (error_ == 0) error_ = error;
  }
}
