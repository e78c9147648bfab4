#include "csv/MappedInput.h"

#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "csv/ByteScan.h"
#include "csv/ReadErrors.h"
#include "platform/BigMemory.h"

namespace {

// More than the system maps around a page fault on a file, large pages included.
constexpr std::size_t kFaultAround = std::size_t{2} << 20;

// The mapping a bus error may come from: a page of the file that was cut off by someone
// shortening it. Only one mapping is guarded at a time.
struct Guard {
  char* begin = nullptr;
  char* end = nullptr;
  std::size_t page = 4096;
  volatile char stop = '\r';
  volatile sig_atomic_t vanished = 0;
  // Bytes put after the file's end, which a vanished page must keep: a scan that runs
  // over the end stops on them.
  char* tailAt = nullptr;
  char tail[8] = {};
  std::size_t tailSize = 0;
  struct sigaction previous {};
};
Guard guard;

// Puts a page of stop bytes where the vanished one was, so the interrupted read goes on
// and the scan ends; the change is reported once the pass is over. A bus error anywhere
// else is handled as before.
void onBusError(int, siginfo_t* info, void*) {
  char* at = static_cast<char*>(info->si_addr);
  if (guard.begin && at >= guard.begin && at < guard.end) {
    char* page = guard.begin + (at - guard.begin) / guard.page * guard.page;
    void* p = ::mmap(page, guard.page, PROT_READ | PROT_WRITE,
                     MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      std::memset(page, guard.stop, guard.page);
      for (std::size_t i = 0; i < guard.tailSize; ++i) {
        char* t = guard.tailAt + i;
        if (t >= page && t < page + guard.page) *t = guard.tail[i];
      }
      guard.vanished = 1;
      return;
    }
  }
  ::sigaction(SIGBUS, &guard.previous, nullptr);
}

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

MappedInput::MappedInput(int fd, const std::string& role) : fd_(fd), role_(role) {
  if (guard.begin) throw std::system_error(EBUSY, std::generic_category(), "mapping");
  if (::fstat(fd, &stat_) != 0) fail("fstat");
  if (!S_ISREG(stat_.st_mode)) throw std::system_error(ENODEV, std::generic_category(), "mapping");
  const std::size_t page = pageBytes();
  size_ = static_cast<std::size_t>(stat_.st_size);
  const std::size_t fileLength = (size_ + page - 1) / page * page;
  // The page after the file's pages is ordinary memory: room to read past the end.
  static_assert(kScanPadding < 4096);
  length_ = fileLength + page;
  void* area = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) fail("mmap");
  data_ = static_cast<char*>(area);
  if (fileLength > 0 && ::mmap(data_, fileLength, PROT_READ,
                               MAP_FIXED | MAP_PRIVATE | MAP_NORESERVE, fd, 0) == MAP_FAILED) {
    const int error = errno;
    ::munmap(data_, length_);
    throw std::system_error(error, std::generic_category(), "mmap");
  }
  guard.begin = data_;
  guard.end = data_ + fileLength;
  guard.page = page;
  guard.vanished = 0;
  guard.tailSize = 0;
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &guard.previous);
  vanished_ = &guard.vanished;
  kept_ = length_;
  SetByte(size_, kCtrlZ);
}

MappedInput::~MappedInput() {
  ::sigaction(SIGBUS, &guard.previous, nullptr);
  guard.begin = guard.end = nullptr;
  ::munmap(data_, length_);
}

void MappedInput::SetByte(std::size_t at, char c) {
  const std::size_t page = guard.page;
  const std::size_t first = at / page * page;
  // A page of the file becomes a private copy; it must never be let go after that.
  if (first < static_cast<std::size_t>(guard.end - data_) &&
      ::mprotect(data_ + first, page, PROT_READ | PROT_WRITE) != 0) {
    fail("mprotect");
  }
  kept_ = std::min(kept_, first);
  data_[at] = c;
}

void MappedInput::SetStopByte(char c) {
  guard.stop = c;
  // Past the end too, for a scan that runs on over a page cut short by the file shrinking.
  std::memset(data_ + size_ + 1, c, length_ - size_ - 1);
  std::memcpy(data_ + size_ + 1, tail_, tailSize_);
}

void MappedInput::SetTail(const char* bytes, std::size_t n) {
  tailSize_ = std::min(n, sizeof tail_);
  std::memcpy(tail_, bytes, tailSize_);
  SetByte(size_, data_[size_]);  // The tail may share the last page of the file.
  std::memcpy(data_ + size_ + 1, tail_, tailSize_);
  std::memcpy(guard.tail, tail_, tailSize_);
  guard.tailAt = data_ + size_ + 1;
  guard.tailSize = tailSize_;
}

void MappedInput::Release(std::size_t upTo) {
  upTo = std::min(upTo, kept_) / guard.page * guard.page;
  if (upTo <= released_) return;
  // A fault maps the pages around the one touched too, some of them before released_.
  const std::size_t from = released_ - std::min(released_, kFaultAround);
  ::madvise(data_ + from, upTo - from, MADV_DONTNEED);
  released_ = upTo;
}

void MappedInput::Rewind() {
  released_ = 0;
}

void MappedInput::CheckUnchanged() const {
  struct stat now {};
  const bool same = ::fstat(fd_, &now) == 0 && now.st_size == stat_.st_size &&
                    sameTime(now.st_mtim, stat_.st_mtim);
  if (!same || guard.vanished) {
    throw EBatchFileError(role_, "The file changed while it was being read");
  }
}
