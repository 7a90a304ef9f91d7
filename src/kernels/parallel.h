// The work of one call spread over threads without changing a bit: the
// calling thread runs what is sequential (a lasso chain along lambda) and
// owns the host; workers run what is independent (each lambda's concave
// chain, each fold, the summaries). Every piece of work carries its place in
// the order one thread would do it, so that a failure stops exactly the work
// that would never have run, and the call stops with the failure one thread
// would have met first.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kernels/host.h"

namespace varkelt {

// Place in the one-thread order: the grid (0 for the full-data grid, f for
// fold f), then the lambda index (or, for chains warm-started along lambda,
// the concavity index; -1 for the grid's construction), then the step
// within it (0 the lasso stage, g the concave stage of concavity value g).
struct OrderKey {
  int grid = 0, major = -1, minor = 0;
  friend bool operator<(const OrderKey& a, const OrderKey& b) {
    return std::tie(a.grid, a.major, a.minor) < std::tie(b.grid, b.major, b.minor);
  }
};

// Thrown inside a stage whose work is no longer wanted: an earlier failure
// stops the call, or the user interrupted it.
struct Abandoned {};

// The check a stage makes at every sweep.
class Control {
 public:
  virtual void checkpoint(const OrderKey& key) = 0;

 protected:
  ~Control() = default;
};

// Polls the host's interrupt from the calling thread at most every
// kPollInterval; true when the user asked to interrupt.
class HostPoll {
 public:
  bool interrupted();

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// A single stage run by the calling thread alone (the exported stage
// routines): it only listens for the interrupt.
class CallerOnly final : public Control {
 public:
  void checkpoint(const OrderKey&) override {
    if (poll_.interrupted()) throw Interrupted{};
  }

 private:
  HostPoll poll_;
};

// The thread count of a call: VARKELT_THREADS when set (a whole number from
// 1 to kMaxThreads, else the call stops), otherwise the cores this process
// may run on, at most OMP_THREAD_LIMIT, and at most 2 under R CMD check
// (_R_CHECK_LIMIT_CORES_). Read on the calling thread at every call.
struct ThreadRequest {
  int threads;
  bool chosen;  // set by VARKELT_THREADS
};
ThreadRequest call_threads();
inline constexpr int kMaxThreads = 256;

// The thread count to use for `work` (about the multiply-adds of one sweep
// of every stage) spread over `tasks` independent pieces: never more than
// the pieces, and by default one thread for a grid so small that starting
// threads costs more than it saves (a count set by VARKELT_THREADS is taken
// as it is).
int useful_threads(ThreadRequest request, double work, double tasks);

// Keeps a multithreaded host BLAS (OpenBLAS, MKL, BLIS, FlexiBLAS) on one
// thread for the duration of a call, whatever the call's own thread count,
// so that BLAS calls from workers never oversubscribe the cores and the
// rounding of every BLAS call is the same at every thread count.
class SingleThreadedBlas {
 public:
  SingleThreadedBlas();
  ~SingleThreadedBlas();
  SingleThreadedBlas(const SingleThreadedBlas&) = delete;
  SingleThreadedBlas& operator=(const SingleThreadedBlas&) = delete;

 private:
  void (*set_)(int) = nullptr;
  int before_ = 0;
};

// Open work of one grid: the creator holds one count until it has submitted
// everything; when the last count goes, `done` runs (unless the call is
// stopping), then a job's place in flight is given back.
struct TaskGroup {
  std::atomic<int> open{1};
  std::function<void()> done;
  OrderKey key;  // where a failure of `done` is placed
  bool job = false;
};
using Group = std::shared_ptr<TaskGroup>;

class Engine final : public Control {
 public:
  using Work = std::function<void(OrderKey&)>;

  // `threads` counts the calling thread; jobs (folds) in flight are at most
  // `job_limit`, and at most one per thread (each runs a sequential chain).
  explicit Engine(int threads, int job_limit = INT_MAX);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  int threads() const { return threads_; }
  // Pending lambdas a lasso chain may leave behind before it helps with
  // them; with one thread every concave chain runs right after its lasso
  // stage, in the one-thread order itself.
  std::size_t ring() const { return threads_ == 1 ? 0 : static_cast<std::size_t>(threads_) + 1; }

  Group group(OrderKey key, std::function<void()> done = {}, bool job = false);
  // The creator's count of `g` goes; `done` may run here.
  void close(const Group& g);

  // Queues work at `key`, counted in `g`; a job waits for a place in flight.
  void submit(OrderKey key, Work work, const Group& g, bool job = false);
  // Runs work on this thread now, keeping its failure as the queue would.
  void run_here(OrderKey key, const Work& work);
  // Runs queued work of `grid` on this thread while more than `limit` wait.
  void drain(int grid, std::size_t limit);
  // Calling thread: runs queued work until none is left anywhere, then
  // throws the failure that comes first in the one-thread order (HostStop),
  // or Interrupted.
  void finish();
  // The same, but a failure is handed back (its place and message; false)
  // instead of thrown; an interrupt is still thrown.
  bool finish_partial(OrderKey* failed, std::string* message);
  // Stops all work and waits for running work to end (the cleanup path of
  // an exception that leaves the calling thread early).
  void abandon() noexcept;

  void checkpoint(const OrderKey& key) override;

  // Ends the call's work at `key` as a failure would (what comes after it
  // stops, what comes before it runs on), with `message` for finish.
  void fail(const OrderKey& key, std::string message);

 private:
  struct Task {
    OrderKey key;
    Work work;
    Group group;
    bool job = false;
  };

  void worker();
  bool pick(Task& out, int grid);  // lock held; grid < 0: any
  bool runnable() const;           // lock held
  void execute(Task& task);
  void ended(const Group& g);
  bool skipped(const OrderKey& key) const;
  bool on_caller() const { return std::this_thread::get_id() == caller_; }

  int threads_;
  int job_limit_;
  std::thread::id caller_;
  std::vector<std::thread> workers_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;   // work queued, or shutting down
  std::condition_variable idle_;   // work ended
  std::multimap<OrderKey, Task> queue_, jobs_;
  std::map<int, std::size_t> queued_;  // per grid
  std::size_t running_ = 0, open_ = 0;
  int jobs_in_flight_ = 0;
  bool shutdown_ = false;

  std::atomic<bool> stop_{false};    // interrupted, or abandoned
  std::atomic<bool> failed_{false};  // some work failed; see cutoff_
  OrderKey cutoff_;
  std::string message_;
  bool interrupted_ = false;
  HostPoll poll_;
};

// Ends every running task before the objects they read go away, should an
// exception leave the calling thread before Engine::finish.
class AbandonOnExit {
 public:
  explicit AbandonOnExit(Engine& e) : engine_(e) {}
  ~AbandonOnExit() { engine_.abandon(); }
  AbandonOnExit(const AbandonOnExit&) = delete;
  AbandonOnExit& operator=(const AbandonOnExit&) = delete;

 private:
  Engine& engine_;
};

}  // namespace varkelt
