/*
 * Double-buffers output on its way to another ByteWriter. Write copies bytes into one of two
 * chunk-sized buffers, and each full buffer is handed through pending_ to a thread that writes it
 * to the wrapped writer while the other buffer fills. One mutex and one condition variable guard
 * pending_, pendingSize_, stopping_ and error_; pending_ is null whenever the thread is idle. A
 * failure the thread catches is kept and rethrown to the caller by the next Hand or Finish.
 * Callers end with Finish to write the partial buffer and wait for it; the destructor only stops
 * the thread.
 */
#include "batch/WriteBehind.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

WriteBehind::WriteBehind(ByteWriter& to, std::size_t chunk)
    : to_(to),
      chunk_(chunk),
      buffers_{std::make_unique_for_overwrite<char[]>(chunk),
               std::make_unique_for_overwrite<char[]>(chunk)} {
  // Started once every member it reads is set.
  try {
    // If no thread can be started, thread_ stays unjoinable and Hand writes each buffer itself on
    // the caller's thread.
    thread_ = std::thread(&WriteBehind::Run, this);
  } catch (const std::system_error&) {
    // No thread to spare: each buffer is written as it fills.
  }
}

WriteBehind::~WriteBehind() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Run checks stopping_ before pending_, so a buffer still waiting here is dropped rather than
  // written.
  if (thread_.joinable()) thread_.join();
}

void WriteBehind::Write(const char* data, std::size_t size) {
  while (size > 0) {
    // n never exceeds the room left in the current buffer; a buffer that becomes full is handed
    // off before the next copy into it.
    const std::size_t n = std::min(size, chunk_ - filled_);
    std::memcpy(buffers_[filling_].get() + filled_, data, n);
    filled_ += n;
    data += n;
    size -= n;
    if (filled_ == chunk_) Hand();
  }
}

void WriteBehind::Finish() {
  Hand();
  std::unique_lock lock(mutex_);
  WaitIdle(lock);
}

// Gives the filled buffer to the thread once it is done with the other one.
void WriteBehind::Hand() {
  if (filled_ == 0) return;
  if (!thread_.joinable()) {
    to_.Write(buffers_[filling_].get(), std::exchange(filled_, 0));
    return;
  }
  {
    std::unique_lock lock(mutex_);
    // Waiting for the thread to go idle also guarantees that the buffer about to become the
    // filling one is no longer being read.
    WaitIdle(lock);
    pending_ = buffers_[filling_].get();
    pendingSize_ = filled_;
  }
  wake_.notify_all();
  filling_ ^= 1;
  filled_ = 0;
}

void WriteBehind::WaitIdle(std::unique_lock<std::mutex>& lock) {
  wake_.wait(lock, [this] { return pending_ == nullptr; });
  // The error is cleared as it is rethrown, so each failure reaches the caller once.
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void WriteBehind::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || pending_ != nullptr; });
    if (stopping_) return;
    const char* data = pending_;
    const std::size_t size = pendingSize_;
    lock.unlock();
    std::exception_ptr error;
    try {
      to_.Write(data, size);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    // Only the first failure is kept until a caller collects it; later buffers are still written.
    if (!error_) error_ = error;
    pending_ = nullptr;
    wake_.notify_all();
  }
}
