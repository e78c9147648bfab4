#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "csv/FormatDetect.h"
#include "csv/SegmentedLoad.h"
#include "csv/SeparatorRule.h"
#include "platform/FileIO.h"

namespace {

constexpr std::size_t kDetectChunk = std::size_t{1} << 20;
// How far from the middle of a part a line end is looked for to start the next part at.
constexpr std::size_t kSplitWindow = std::size_t{64} << 10;

// Parts per worker: a worker that the machine slows down reads fewer of them.
constexpr int kPartsPerWorker = 4;

// Reads [from, to) of the file into the detector through `buffer` (kDetectChunk bytes),
// until `stop` is set. False when a read failed or the work stopped.
bool feedRange(FormatDetector& detector, int fd, std::uint64_t from, std::uint64_t to, char* buffer,
               const std::atomic<bool>& stop, Progress* progress, std::uint64_t size) {
  for (std::uint64_t at = from; at < to;) {
    ReportProgress(progress, 0, size);
    if (stop.load(std::memory_order_relaxed)) return false;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kDetectChunk, to - at));
    const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;  // A file that shrank ends early, as a mapping of it would.
    detector.Feed(buffer, buffer + n);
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
  // where quotes are closed in most files; where they are not, it is read again. The
  // workers take the parts as they come free.
  std::vector<std::uint64_t> starts{0};
  const int shares = workers * kPartsPerWorker;
  {
    std::vector<char> window(kSplitWindow);
    for (int i = 1; i < shares; ++i) {
      const std::uint64_t from = std::max<std::uint64_t>(
          size * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(shares),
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
  // Every part looks for the separator that the file's first bytes decide.
  FormatChoice partChoice = choice;
  if (!partChoice.separator) {
    const std::uint64_t mark = bom ? 3 : 0;
    std::string head(static_cast<std::size_t>(
                         std::min<std::uint64_t>(size - std::min(size, mark), kSeparatorSample)),
                     '\0');
    std::size_t got = 0;
    while (got < head.size()) {
      const ssize_t n =
          ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(mark + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    partChoice.separator = DecideSeparator(head, head.size() < kSeparatorSample);
    detector = FormatDetector(partChoice);
    detector.MarkQuoteParity(marks);
  }
  const std::size_t parts = starts.size();
  starts.push_back(size);
  std::vector<std::unique_ptr<FormatDetector>> later;
  std::vector<char> read(parts, 0);  // Parts read whole by their own detector.
  for (std::size_t i = 1; i < parts; ++i) {
    later.push_back(std::make_unique<FormatDetector>(partChoice));
    later.back()->MarkQuoteParity(marks);
    later.back()->StartPart(starts[i], bom, byteAt(fd, starts[i] - 1), byteAt(fd, starts[i] - 2));
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  // Reads parts until none is left; the first part goes to `detector` itself.
  const auto readParts = [&](char* buffer, Progress* reporting) {
    for (std::size_t i; !stop.load() && (i = next.fetch_add(1)) < parts;) {
      FormatDetector& into = i == 0 ? detector : *later[i - 1];
      read[i] = feedRange(into, fd, starts[i], starts[i + 1], buffer, stop, reporting, size);
      if (i == 0 && !read[0]) stop = true;  // Nothing read in parts is of use then.
    }
  };
  const auto buffer = std::make_unique<char[]>(kDetectChunk);
  std::vector<std::thread> threads;
  for (int i = 1; i < workers; ++i) {
    try {
      threads.emplace_back([&] {
        try {
          readParts(std::make_unique<char[]>(kDetectChunk).get(), nullptr);
        } catch (const std::bad_alloc&) {
          // Its parts are read again below, in order.
        }
      });
    } catch (const std::system_error&) {
      break;  // Fewer threads, same parts.
    }
  }
  try {
    readParts(buffer.get(), progress);
  } catch (...) {
    stop = true;
    for (std::thread& t : threads) t.join();
    throw;
  }
  for (std::thread& t : threads) t.join();
  // A read failed: one look through the whole file, as before, tells what it can.
  if (!read[0]) return false;
  std::atomic<bool> never{false};
  for (std::size_t i = 1; i < parts; ++i) {
    if (read[i] && detector.Append(*later[i - 1])) continue;
    if (!feedRange(detector, fd, starts[i], starts[i + 1], buffer.get(), never, progress, size)) {
      return false;
    }
  }
  return true;
}
