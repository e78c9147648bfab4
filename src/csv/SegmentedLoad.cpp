#include "csv/SegmentedLoad.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "basegrid/TextCodec.h"
#include "csv/ByteScan.h"
#include "csv/SegmentSink.h"
#include "platform/BigMemory.h"
#include "platform/FileIO.h"
#include "platform/MemoryBudget.h"

namespace {

// Below this a file is read by one thread: starting others would cost more than it saves.
constexpr std::uint64_t kParallelFrom = std::uint64_t{8} << 20;
// Segments per worker: a worker that the machine slows down takes fewer of them.
constexpr std::uint64_t kSegmentsPerWorker = 4;
constexpr std::size_t kSegmentAlign = std::size_t{1} << 20;
using segmented::kNoLine;
using segmented::Segment;
using segmented::SegmentSink;
constexpr auto kReportEvery = std::chrono::milliseconds(10);

int injectedWorkers = 0;
std::size_t injectedSegment = 0;

// Cores this process may run on.
int usableCores() {
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int allowed = CPU_COUNT(&set);
    if (allowed > 0 && (cores == 0 || allowed < cores)) cores = allowed;
  }
  return std::max(cores, 1);
}

// The first line start at or after `at`, looked for from `from` (at most `at`, where the
// quotes before leave `inside`); kNoLine when the input ends first.
std::uint64_t findLineStart(const InputFile& file, std::uint64_t from, std::uint64_t at,
                            bool inside, const ScanRules& rules, std::vector<char>& buffer,
                            Progress* progress) {
  const char lineEnd = LineEndByte(rules.ends);
  const bool plain = rules.ctrlZEnds && !rules.quoted;
  const bool cr = rules.ends == LineEnds::Cr;
  std::uint64_t carry = inside ? ~std::uint64_t{0} : 0;
  bool pendingCr = false;  // A CR ended the last window: an LF after it joins it.
  std::size_t window = 4096;
  for (std::uint64_t pos = from;;) {
    const std::size_t n = file.ReadAt(buffer.data(), window, pos);
    if (pendingCr) {
      pendingCr = false;
      const std::uint64_t next = n > 0 && buffer[0] == '\n' ? pos + 1 : pos;
      if (next >= at) return next;
    }
    if (n == 0) return kNoLine;
    const char* data = buffer.data();
    for (std::size_t i = 0; i < n; i += 64) {
      const std::uint64_t valid =
          n - i < 64 ? (std::uint64_t{1} << (n - i)) - 1 : ~std::uint64_t{0};
      std::uint64_t ends;
      if (plain) {
        ends = ClassifyBlock(data + i, rules.separator, lineEnd).ends & valid;
      } else {
        const QuotedBlockMasks m = ClassifyQuotedBlock(data + i, rules.separator, lineEnd);
        ends = m.ends & valid;
        if (rules.quoted) {
          const std::uint64_t in = PrefixXor(m.quotes & valid) ^ carry;
          carry = std::uint64_t{0} - (in >> 63);
          ends &= ~in;
        }
      }
      for (; ends; ends &= ends - 1) {
        const std::size_t e = i + static_cast<std::size_t>(std::countr_zero(ends));
        if (plain && data[e] == kCtrlZ) return kNoLine;
        std::uint64_t next = pos + e + 1;
        if (cr) {
          if (e + 1 == n) {
            pendingCr = true;
            break;
          }
          if (data[e + 1] == '\n') ++next;
        }
        if (next >= at) return next;
      }
    }
    pos += n;
    window = std::min(window * 2, buffer.size() - kScanPadding);
    ReportProgress(progress, 0, file.Size());
  }
}

// What the threads share while they read.
class Shared {
 public:
  Shared(std::vector<Segment>& segments, MemoryBudget& budget)
      : segments_(segments), budget_(budget) {}

  // The next segment to read, or -1.
  int Take() {
    const int k = next_.fetch_add(1);
    if (k >= static_cast<int>(segments_.size()) || k > stopAfter_.load()) return -1;
    return k;
  }
  // Segments after k are not needed; with k = -1, none is.
  void StopAfter(int k) {
    int now = stopAfter_.load();
    while (k < now && !stopAfter_.compare_exchange_weak(now, k)) {
    }
  }
  bool Stopped(int k) const { return k > stopAfter_.load(std::memory_order_relaxed); }

  // Counts a segment's memory from now at `bytes`; false when the table no longer fits.
  bool Counts(Segment& s, std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    used_ = used_ - s.memory + bytes;
    s.memory = bytes;
    return budget_.Allows(used_);
  }

  // A segment is done: the lines of the segments done in order are counted, and when
  // they are more than the grid holds, no later segment is needed.
  void Done(int k) {
    const std::lock_guard lock(mutex_);
    segments_[static_cast<std::size_t>(k)].complete = true;
    while (prefix_ < segments_.size() && segments_[prefix_].complete) {
      prefixLines_ += static_cast<std::uint64_t>(segments_[prefix_].lines);
      if (prefixLines_ > static_cast<std::uint64_t>(kMaxGridIndex) ||
          segments_[prefix_].endsInput) {
        StopAfter(static_cast<int>(prefix_));
      }
      ++prefix_;
    }
  }

  bool Complete(std::size_t k) {
    const std::lock_guard lock(mutex_);
    return segments_[k].complete;
  }

  // A worker could not read at all: the load ends with `error`.
  void Fail(std::exception_ptr error) {
    {
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = error;
    }
    StopAfter(-1);
  }
  std::exception_ptr Failure() {
    const std::lock_guard lock(mutex_);
    return failure_;
  }

  void WorkerEnded() {
    {
      const std::lock_guard lock(mutex_);
      --running_;
    }
    ended_.notify_all();
  }
  void WorkersStarted(int n) { running_ = n; }
  // Waits a while for the other workers; true when all have ended.
  bool WaitForWorkers() {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, kReportEvery, [&] { return running_ == 0; });
    return running_ == 0;
  }

  std::atomic<std::uint64_t> done{0};  // Bytes read so far, for progress.

 private:
  std::vector<Segment>& segments_;
  MemoryBudget& budget_;
  std::atomic<int> next_{0};
  std::atomic<int> stopAfter_{std::numeric_limits<int>::max()};
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;
  std::size_t used_ = 0;
  std::size_t prefix_ = 0;
  std::uint64_t prefixLines_ = 0;
  std::exception_ptr failure_;
};

struct ReadJob {
  const InputFile& file;
  const ScanRules& rules;
  bool exact;
  std::size_t chunk;
  std::uint64_t size;
  std::pmr::memory_resource* rows;
  Shared& shared;
  Progress* progress;  // Only for the thread that may report.
};

void readSegment(const ReadJob& job, Segment& seg, int k, char* buffer) {
  seg.started = true;
  const bool toEnd = seg.end == kNoLine;
  try {
    // Texts cannot take more than the segment's bytes, plus a length word for each
    // field that runs across reads.
    const std::uint64_t span = (toEnd ? std::max(job.size, seg.begin) : seg.end) - seg.begin;
    try {
      seg.pool.reserve(span + sizeof(std::uint64_t) * (span / job.chunk + 2));
    } catch (const std::bad_alloc&) {
      // Too little address space for the room: the pool grows as it goes.
    }
    SegmentSink sink(seg, job.rows, job.exact);
    TableScanner<SegmentSink> scanner(sink, job.rules);
    try {
      for (std::uint64_t at = seg.begin;;) {
        ReportProgress(job.progress, job.shared.done.load(), job.size);
        if (job.shared.Stopped(k)) {
          seg.lines = sink.LinesStored();
          job.shared.Counts(seg, 0);  // Not kept: its memory goes.
          return;
        }
        // Reads start where the one reading front to back starts them.
        std::uint64_t want = job.chunk - at % job.chunk;
        if (!toEnd) want = std::min(want, seg.end - at);
        if (want == 0) break;
        const std::size_t n = job.file.ReadAt(buffer, static_cast<std::size_t>(want), at);
        if (n == 0) {
          seg.endsInput = true;
          job.shared.StopAfter(k);
          break;
        }
        if (seg.rows.capacity() == 0 && (n >= 4096 || n == want)) {
          // The first read's lines tell roughly how many the segment holds.
          const auto lines =
              static_cast<std::size_t>(std::count(buffer, buffer + n, LineEndByte(job.rules.ends)));
          const std::uint64_t total = toEnd ? job.size - std::min(job.size, at) : seg.end - at;
          seg.rows.reserve(std::min<std::uint64_t>((lines + 1) * (total / n + 1),
                                                   static_cast<std::uint64_t>(kMaxGridIndex)));
        }
        const char* stop = scanner.Feed(buffer, buffer + n);
        seg.utf8.Feed(buffer, stop ? stop : buffer + n);
        if (stop) {
          const std::uint64_t end = at + static_cast<std::uint64_t>(stop - buffer) + 1;
          seg.bytesAfterText = job.size - std::min(job.size, end);
        }
        at += n;
        job.shared.done += n;
        if (stop) {
          seg.endsInput = true;
          job.shared.StopAfter(k);
          break;
        }
        if (!job.shared.Counts(seg, sink.MemoryUse())) throw ETooLittleMemory(kTooLargeMessage);
      }
      if (seg.endsInput) seg.lineEnded = scanner.Finish();
    } catch (...) {
      sink.Abandon();
      seg.lines = sink.LinesStored();
      throw;
    }
    seg.lines = sink.LinesStored();
  } catch (const ECancelled&) {
    seg.error = std::current_exception();
    job.shared.StopAfter(-1);
    return;
  } catch (...) {
    // Only the segments before this one are still needed.
    seg.error = std::current_exception();
    job.shared.StopAfter(k);
    return;
  }
  job.shared.Done(k);
}

// Reads segments until none is left, with rows cut in a lane of its own.
void readSegments(const ReadJob& job, std::vector<Segment>& segments, RowLane& lane,
                  const std::function<void()>& between = {}) {
  const RowLane::Inside inside(lane);
  std::unique_ptr<char[]> buffer;
  try {
    buffer = std::make_unique<char[]>(job.chunk + kScanPadding);
  } catch (...) {
    job.shared.Fail(std::current_exception());
    return;
  }
  for (int k; (k = job.shared.Take()) >= 0;) {
    readSegment(job, segments[static_cast<std::size_t>(k)], k, buffer.get());
    if (between) between();
  }
}

// The last width recorded before `line`.
std::optional<std::size_t> widthBefore(const std::vector<std::pair<int, std::size_t>>& changes,
                                       int line) {
  std::optional<std::size_t> width;
  for (const auto& [at, w] : changes) {
    if (at >= line) break;
    width = w;
  }
  return width;
}

// Puts the segments into the store in order: those read whole while the others are
// still being read, so that their rows are not held twice for long, and the rest once
// the reading has ended.
class Joiner {
 public:
  Joiner(CellStore& store, std::vector<Segment>& segments, std::uint64_t size)
      : store_(store), segments_(segments), size_(size) {}

  // Joins the next segments while they are read whole and their lines fit.
  void JoinReady(Shared& shared) {
    while (!ended_ && next_ < segments_.size() && shared.Complete(next_)) {
      Segment& seg = segments_[next_];
      if (lines_ + static_cast<std::uint64_t>(seg.lines) >
          static_cast<std::uint64_t>(kMaxGridIndex)) {
        return;
      }
      if (next_ == 0) {
        // The first segment's lines tell roughly how many the whole file holds.
        const std::uint64_t span = seg.end == kNoLine ? size_ : seg.end - seg.begin;
        store_.reserveRows(
            static_cast<std::size_t>((static_cast<std::uint64_t>(seg.lines) + 1) *
                                     (size_ / std::max<std::uint64_t>(span, 1) + 1)));
      }
      Put(seg, seg.lines);
      if (seg.endsInput) {
        ended_ = true;
        lineEnded_ = seg.lineEnded;
        bytesAfterText_ = seg.bytesAfterText;
      }
    }
  }

  // Joins the rest, up to the first segment not read whole, and tells what stopped the
  // reading, if anything.
  std::exception_ptr Finish() {
    std::exception_ptr stop;
    std::vector<int> keep;
    std::uint64_t lines = lines_;
    for (std::size_t k = next_; !ended_ && k < segments_.size(); ++k) {
      Segment& seg = segments_[k];
      if (!seg.started) break;
      const auto left = static_cast<std::uint64_t>(kMaxGridIndex) - lines;
      const bool over = static_cast<std::uint64_t>(seg.lines) > left;
      keep.push_back(over ? static_cast<int>(left) : seg.lines);
      lines += static_cast<std::uint64_t>(keep.back());
      if (over) {
        stop = std::make_exception_ptr(LineLimitError());
        break;
      }
      if (seg.error) {
        stop = seg.error;
        try {
          std::rethrow_exception(seg.error);
        } catch (const ETooLittleMemory&) {
        } catch (const ETableTooLarge& e) {
          // Its line was counted within the segment.
          if (e.Reached == ETableTooLarge::Limit::Fields) {
            stop = std::make_exception_ptr(
                FieldLimitError(static_cast<int>(lines) - keep.back() + e.Line));
          }
        } catch (...) {
        }
        break;
      }
      if (!seg.complete) break;
      if (seg.endsInput) {
        lineEnded_ = seg.lineEnded;
        bytesAfterText_ = seg.bytesAfterText;
        ended_ = true;
        break;
      }
    }
    store_.reserveRowsExactly(static_cast<std::size_t>(lines));
    const std::size_t first = next_;
    for (std::size_t k = 0; k < keep.size(); ++k) Put(segments_[first + k], keep[k]);
    // A segment cut short because a later one failed: that failure ended the reading.
    for (std::size_t j = next_; !ended_ && !stop && j < segments_.size(); ++j) {
      stop = segments_[j].error;
    }
    return stop;
  }

  int Lines() const { return static_cast<int>(lines_); }
  bool LineEnded() const { return lineEnded_; }
  std::uint64_t BytesAfterText() const { return bytesAfterText_; }
  bool Ended() const { return ended_; }
  bool Utf8() const { return utf8_; }
  std::size_t Widest() const { return widest_; }
  bool Ragged() const { return lines_ > 0 && narrowest_ != widest_; }

 private:
  // Puts the first `keep` lines of a segment after the lines so far, and lets go of it.
  void Put(Segment& seg, int keep) {
    if (seg.pool.bytes() > 0) {
      const std::uint64_t base = store_.piecesPool().append(seg.pool);
      for (const int r : seg.poolRows) {
        if (r >= keep) break;
        for (TextHandle& h : seg.rows[static_cast<std::size_t>(r)]) h = TextPool::rebased(h, base);
      }
      TextPool().swap(seg.pool);
    }
    const auto n = static_cast<std::size_t>(keep);
    store_.moveRowsIn(static_cast<std::size_t>(lines_), std::span(seg.rows.data(), n));
    decltype(seg.rows)().swap(seg.rows);
    lines_ += n;
    if (const auto w = widthBefore(seg.widest, keep)) widest_ = std::max(widest_, *w);
    if (const auto w = widthBefore(seg.narrowest, keep)) narrowest_ = std::min(narrowest_, *w);
    utf8_ = utf8_ && seg.utf8.Valid();
    ++next_;
  }

  CellStore& store_;
  std::vector<Segment>& segments_;
  std::uint64_t size_;
  std::size_t next_ = 0;  // The first segment not joined.
  std::uint64_t lines_ = 0;
  std::size_t widest_ = 0;
  std::size_t narrowest_ = ~std::size_t{0};
  bool utf8_ = true;
  bool ended_ = false;  // The input ended in a segment joined.
  bool lineEnded_ = true;
  std::uint64_t bytesAfterText_ = 0;
};

}  // namespace

std::vector<std::uint64_t> LoadPlan::ParityMarks() const {
  std::vector<std::uint64_t> marks;
  marks.reserve(cuts.size());
  for (const std::uint64_t cut : cuts) marks.push_back(cut - std::min<std::uint64_t>(cut, 2));
  return marks;
}

LoadPlan PlanLoad(std::uint64_t size) {
  LoadPlan plan;
  std::uint64_t segment = injectedSegment;
  if (injectedWorkers > 0) {
    plan.workers = injectedWorkers;
  } else {
    plan.workers = size >= kParallelFrom ? usableCores() : 1;
    const std::uint64_t parts = static_cast<std::uint64_t>(plan.workers) * kSegmentsPerWorker;
    segment = (size / parts + kSegmentAlign) / kSegmentAlign * kSegmentAlign;
  }
  if (plan.workers <= 1 || segment == 0) return plan;
  for (std::uint64_t cut = segment; cut < size; cut += segment) plan.cuts.push_back(cut);
  return plan;
}

void InjectLoadPlan(int workers, std::size_t segmentBytes) {
  injectedWorkers = workers;
  injectedSegment = segmentBytes;
}

SegmentedResult LoadSegments(TStringGrid& grid, const InputFile& file, std::uint64_t bodyStart,
                             const ScanRules& rules, bool exact, const LoadPlan& plan,
                             const std::vector<bool>& parity, std::size_t chunk, Progress* progress,
                             MemoryBudget& budget) {
  CellStore& store = grid.Store();
  std::vector<Segment> segments(1);
  segments[0].begin = bodyStart;
  SegmentedResult result;
  try {
    // Where each segment's first line starts: a line end outside quotes before it. A
    // read that fails here fails again in the segment before, which then runs on.
    std::vector<char> buffer(std::max(chunk, std::size_t{4096}) + kScanPadding);
    for (std::size_t k = 0; k < plan.cuts.size(); ++k) {
      const std::uint64_t cut = plan.cuts[k];
      const std::uint64_t last = segments.back().begin;
      if (last >= cut) continue;
      const std::uint64_t from = std::max(cut - std::min<std::uint64_t>(cut, 2), last);
      const bool inside = rules.quoted && from != last && k < parity.size() && parity[k];
      const std::uint64_t start = findLineStart(file, from, cut, inside, rules, buffer, progress);
      if (start == kNoLine) break;
      segments.back().end = start;
      segments.emplace_back().begin = start;
    }
  } catch (const ECancelled&) {
    result.stoppedBy = std::current_exception();
    return result;
  } catch (const EInOutError&) {
    // The segments found so far read on to the end, and meet the failure themselves.
    segments.back().end = kNoLine;
  }

  Shared shared(segments, budget);
  const ReadJob job{file, rules, exact, chunk, file.Size(), &store.rowMemory(), shared, nullptr};
  const int helpers = std::min(plan.workers, static_cast<int>(segments.size())) - 1;
  std::vector<std::unique_ptr<RowLane>> lanes;
  for (int i = 0; i <= helpers; ++i) lanes.push_back(std::make_unique<RowLane>(store.rowMemory()));
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(helpers));
  shared.WorkersStarted(helpers);
  for (int i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back([&, i] {
        readSegments(job, segments, *lanes[static_cast<std::size_t>(i) + 1]);
        shared.WorkerEnded();
      });
    } catch (const std::system_error&) {
      for (int j = i; j < helpers; ++j) shared.WorkerEnded();  // Fewer threads, same work.
      break;
    }
  }
  // This thread reads too, and is the one that reports progress and hears a cancel.
  // This thread reads too, joins what is read, and is the one that reports progress and
  // hears a cancel.
  ReadJob mine = job;
  mine.progress = progress;
  Joiner joiner(store, segments, file.Size());
  readSegments(mine, segments, *lanes[0], [&] { joiner.JoinReady(shared); });
  bool cancelled = false;
  while (!shared.WaitForWorkers()) {
    try {
      ReportProgress(progress, shared.done.load(), file.Size());
    } catch (const ECancelled&) {
      if (!cancelled) result.stoppedBy = std::current_exception();
      cancelled = true;
      shared.StopAfter(-1);
    }
    const RowLane::Inside inside(*lanes[0]);
    joiner.JoinReady(shared);
  }
  for (std::thread& t : threads) t.join();
  for (const auto& lane : lanes) store.rowMemory().adopt(*lane);
  std::exception_ptr stop = joiner.Finish();
  if (!stop && !joiner.Ended()) stop = shared.Failure();
  if (stop) result.stoppedBy = stop;
  segments.clear();
  result.lines = joiner.Lines();
  result.utf8 = joiner.Utf8();
  result.lineEnded = joiner.LineEnded();
  result.bytesAfterText = joiner.BytesAfterText();
  result.ragged = joiner.Ragged();
  if (joiner.Widest() > 0) grid.SetColCount(static_cast<int>(joiner.Widest()));
  return result;
}
