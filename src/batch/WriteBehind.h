// Output handed to a writer on a thread of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "app/BatchIO.h"

// Copying bytes into the system's file cache costs about as much as making them: a
// thread of its own does it for one buffer while the next one fills.
class WriteBehind final : public ByteWriter {
 public:
  WriteBehind(ByteWriter& to, std::size_t chunk);
  // Waits for the thread; what it was writing is abandoned with the output.
  ~WriteBehind() override;
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  void Write(const char* data, std::size_t size) override;
  // Writes everything handed so far; throws what writing it threw.
  void Finish();

 private:
  void Hand();
  void WaitIdle(std::unique_lock<std::mutex>& lock);
  void Run();

  ByteWriter& to_;
  std::size_t chunk_;
  std::unique_ptr<char[]> buffers_[2];
  int filling_ = 0;  // The buffer that Write() fills.
  std::size_t filled_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  const char* pending_ = nullptr;  // Bytes the thread is to write, or is writing.
  std::size_t pendingSize_ = 0;
  bool stopping_ = false;
  std::exception_ptr error_;
};
