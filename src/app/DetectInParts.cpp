#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/FormatDetect.h"
#include "app/SegmentedLoad.h"
#include "platform/FileIO.h"

namespace {

constexpr std::size_t kDetectChunk = std::size_t{1} << 20;
// How far from the middle of a part a line end is looked for to start the next part at.
constexpr std::size_t kSplitWindow = std::size_t{64} << 10;

// Reads [from, to) of the file into the detector, a chunk at a time, until `stop` is set.
// False when a read failed or the work stopped.
bool feedRange(FormatDetector& detector, int fd, std::uint64_t from, std::uint64_t to,
               const std::atomic<bool>& stop, Progress* progress, std::uint64_t size) {
  const auto buffer = std::make_unique<char[]>(kDetectChunk);
  for (std::uint64_t at = from; at < to;) {
    ReportProgress(progress, 0, size);
    if (stop.load(std::memory_order_relaxed)) return false;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kDetectChunk, to - at));
    const ssize_t n = ::pread(fd, buffer.get(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;  // A file that shrank ends early, as a mapping of it would.
    detector.Feed(buffer.get(), buffer.get() + n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// One byte of the file, or 0 past its end.
char byteAt(int fd, std::uint64_t at) {
  char c = 0;
  while (::pread(fd, &c, 1, static_cast<off_t>(at)) < 0 && errno == EINTR) {
  }
  return c;
}

}  // namespace

bool DetectInParts(FormatDetector& detector, const InputFile& file, const FormatChoice& choice,
                   const std::vector<std::uint64_t>& marks, int workers, Progress* progress) {
  const int fd = file.Descriptor();
  const std::uint64_t size = file.Size();
  if (workers < 2 || size < 64) return false;
  // Each later part starts right after a line end byte near its share of the file,
  // where quotes are closed in most files; where they are not, it is read again.
  std::vector<std::uint64_t> starts{0};
  {
    std::vector<char> window(kSplitWindow);
    for (int i = 1; i < workers; ++i) {
      const std::uint64_t from = std::max<std::uint64_t>(
          size * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(workers),
          starts.back() + 4);
      if (from >= size) break;
      const ssize_t n = ::pread(fd, window.data(), window.size(), static_cast<off_t>(from));
      if (n <= 0) break;
      const char* begin = window.data();
      const char* end = begin + n;
      const char* at = std::find_if(begin, end, [](char c) { return c == '\n' || c == '\r'; });
      if (at == end || from + static_cast<std::uint64_t>(at - window.data()) + 1 >= size) continue;
      starts.push_back(from + static_cast<std::uint64_t>(at - window.data()) + 1);
    }
  }
  if (starts.size() < 2) return false;
  const bool bom = byteAt(fd, 0) == '\xEF' && byteAt(fd, 1) == '\xBB' && byteAt(fd, 2) == '\xBF';
  const std::size_t parts = starts.size();
  starts.push_back(size);
  std::vector<std::unique_ptr<FormatDetector>> later;
  std::vector<char> read(parts, 0);  // Parts read whole by their own detector.
  std::atomic<bool> stop{false};
  for (std::size_t i = 1; i < parts; ++i) {
    later.push_back(std::make_unique<FormatDetector>(choice));
    later.back()->MarkQuoteParity(marks);
    later.back()->StartPart(starts[i], bom, byteAt(fd, starts[i] - 1), byteAt(fd, starts[i] - 2));
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < parts; ++i) {
    try {
      threads.emplace_back([&, i] {
        read[i] = feedRange(*later[i - 1], fd, starts[i], starts[i + 1], stop, nullptr, size);
      });
    } catch (const std::system_error&) {
      break;  // Read below, in order.
    }
  }
  try {
    if (!feedRange(detector, fd, 0, starts[1], stop, progress, size)) {
      // A read failed: one look through the whole file, as before, tells what it can.
      stop = true;
      for (std::thread& t : threads) t.join();
      return false;
    }
  } catch (...) {
    stop = true;
    for (std::thread& t : threads) t.join();
    throw;
  }
  for (std::thread& t : threads) t.join();
  std::atomic<bool> never{false};
  for (std::size_t i = 1; i < parts; ++i) {
    if (read[i] && detector.Append(*later[i - 1])) continue;
    if (!feedRange(detector, fd, starts[i], starts[i + 1], never, progress, size)) return false;
  }
  return true;
}
