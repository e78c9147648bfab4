// How much faster the cores together fill memory than one core alone: the bound on any
// load whose time goes into clearing fresh pages and moving bytes. Each figure is the
// median of nine runs over the same total bytes, split evenly between the threads; run
// it once pinned to one core (taskset -c 0) and once free, and compare.
//   csvrotate-fill-ceiling [MiB] [THREADS]   (default 200 MiB, every usable core)
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr int kRuns = 9;

char* mapFresh(std::size_t bytes, bool huge) {
  void* raw = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) std::exit(1);
  const auto at = (reinterpret_cast<std::uintptr_t>(raw) + kHugePage - 1) & ~(kHugePage - 1);
  char* p = reinterpret_cast<char*>(at);
  ::madvise(p, bytes, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  return p;
}

// Median milliseconds of `work` run on every thread's share at once; `fresh` maps new
// pages for each run, else the shares are faulted in before the clock starts.
double timed(std::size_t total, int threads, bool fresh, bool huge,
             const std::function<void(char*, std::size_t)>& work) {
  const std::size_t share = total / static_cast<std::size_t>(threads);
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<char*> shares;
    for (int i = 0; i < threads; ++i) {
      shares.push_back(mapFresh(share, huge));
      if (!fresh) std::memset(shares.back(), 1, share);
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> running;
    for (char* p : shares) running.emplace_back([&work, p, share] { work(p, share); });
    for (std::thread& t : running) t.join();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    for (char* p : shares) ::munmap(p, share);
  }
  std::nth_element(times.begin(), times.begin() + kRuns / 2, times.end());
  return times[kRuns / 2];
}

volatile std::uint64_t sink;

}  // namespace

int main(int argc, char** argv) {
  const std::size_t total = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200) << 20;
  const int threads = argc > 2 ? std::atoi(argv[2])
                               : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const auto touch = [](char* p, std::size_t n) {
    for (std::size_t at = 0; at < n; at += 4096) p[at] = 1;
  };
  const auto fill = [](char* p, std::size_t n) { std::memset(p, 2, n); };
  const auto read = [](char* p, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at + 8 <= n; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + at, 8);
      sum += word;
    }
    sink = sum;
  };
  std::printf("%zu MiB on %d thread(s), median of %d runs, ms:\n", total >> 20, threads, kRuns);
  std::printf("  fault fresh 4 KiB pages (one byte each)  %7.1f\n",
              timed(total, threads, true, false, touch));
  std::printf("  fill fresh 4 KiB pages                   %7.1f\n",
              timed(total, threads, true, false, fill));
  std::printf("  fill fresh huge pages                    %7.1f\n",
              timed(total, threads, true, true, fill));
  std::printf("  fill faulted memory                      %7.1f\n",
              timed(total, threads, false, true, fill));
  std::printf("  read faulted memory                      %7.1f\n",
              timed(total, threads, false, true, read));
  return 0;
}
