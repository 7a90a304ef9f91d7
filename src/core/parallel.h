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
#include <utility>
#include <vector>

#include "core/host.h"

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
// as it is). By default a call whose pieces each carry less than
// `least_per_task` runs on one thread too: handing a piece to a worker and
// taking its result back costs some microseconds on the calling thread,
// which then gains nothing.
int useful_threads(ThreadRequest request, double work, double tasks, double least_per_task = 0.0);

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

// How many threads an engine starts (counting the calling thread) and how
// many jobs (folds) it runs at once at most; never more jobs than the
// threads it could start, since each runs a sequential chain.
struct EngineSize {
  int threads = 1;
  int job_limit = INT_MAX;
};

class Engine;

// Work counted together: a job and everything it queued, or what the calling
// thread queues in Engine::run_batch. Only the engine makes a batch, and work
// reaches one only as the batch it runs in; when its count ends, its `done`
// runs (unless the call is stopping) and a job gives back its place in
// flight, if it took one.
class TaskBatch {
 public:
  TaskBatch(const TaskBatch&) = delete;
  TaskBatch& operator=(const TaskBatch&) = delete;

 private:
  friend class Engine;
  TaskBatch(OrderKey key, std::function<void()> done, bool job)
      : done_(std::move(done)), key_(key), job_(job) {}

  std::atomic<int> open_{0};  // queued and running tasks, and the filler of run_batch
  std::function<void()> done_;
  const OrderKey key_;        // where a failure of done_ is placed
  const bool job_;
  bool placed_ = false;       // a job holding a place in flight (under the engine's lock)
  std::weak_ptr<TaskBatch> self_;
};

// The thread pool of one call. An engine exists only inside a Parallel, the
// object that also holds what its work uses.
class Engine final : public Control {
 public:
  using Work = std::function<void(OrderKey&)>;
  using BatchWork = std::function<void(OrderKey&, TaskBatch&)>;

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  int threads() const { return threads_; }
  // Pending lambdas a lasso chain may leave behind before it helps with
  // them; with one thread every concave chain runs right after its lasso
  // stage, in the one-thread order itself.
  std::size_t ring() const { return threads_ == 1 ? 0 : static_cast<std::size_t>(threads_) + 1; }

  // Runs `work` at `key` on this thread now, as run_here does, with a new
  // batch it may queue work in; the batch ends, and `done` runs, once `work`
  // and everything queued in the batch have ended.
  void run_batch(OrderKey key, const BatchWork& work, std::function<void()> done = {});
  // Queues `work` at `key`, counted in `batch`. Only work running in the
  // batch may add to it: queued into a batch that has ended, the call stops
  // with an internal error.
  void submit(OrderKey key, Work work, TaskBatch& batch);
  // Queues a job at `key` with a batch of its own. It starts once a place in
  // flight is free and may queue work in its batch; when the batch ends,
  // `done` runs and the place is given back.
  void submit_job(OrderKey key, BatchWork work, std::function<void()> done = {});
  // Runs work on this thread now, keeping its failure as the queue would.
  void run_here(OrderKey key, const Work& work);
  // Runs item(0) .. item(count - 1), independent pieces of one computation,
  // on this thread and on up to `helpers` workers (tasks at `key` in
  // `batch`), and returns once every item has ended. Items are taken in any
  // order by whichever thread is free, so each must write only its own
  // output. A failure of an item is rethrown here, after the others ended.
  void spread(OrderKey key, TaskBatch& batch, int count, int helpers,
              const std::function<void(int)>& item);
  // Runs queued work of `grid` on this thread while more than `limit` wait.
  void drain(int grid, std::size_t limit);
  // Calling thread: runs queued work until none is left anywhere, then tells
  // how the call's work ended: converged, the stop that comes first in the
  // one-thread order (its place in `at`, when given), or interrupted.
  Outcome finish(OrderKey* at = nullptr);
  // Stops all work and waits for running work to end; queued work is
  // dropped, and finish reports the call interrupted. The destructor's
  // first step.
  void abandon() noexcept;

  void checkpoint(const OrderKey& key) override;

  // Ends the call's work at `key` as a failure would (what comes after it
  // stops, what comes before it runs on), with `why` for finish.
  void stop_at(const OrderKey& key, const Outcome& why);

  // The engine's books, for checks: tasks queued or running, those running,
  // jobs holding a place in flight, and the most jobs in flight at once.
  struct Load {
    std::size_t open, running;
    int jobs_in_flight, job_limit;
  };
  Load load() const;

 private:
  template <class>
  friend class Parallel;
  explicit Engine(EngineSize size);
  ~Engine();

  using Batch = std::shared_ptr<TaskBatch>;
  struct Task {
    OrderKey key;
    Work work;
    Batch batch;
  };

  Batch new_batch(OrderKey key, std::function<void()> done, bool job);
  void queue(OrderKey key, Work work, Batch batch, bool job);
  void worker();
  bool pick(Task& out, int grid);  // lock held; grid < 0: any
  bool runnable() const;           // lock held
  void execute(Task& task);
  void ended(const Batch& batch);
  bool skipped(const OrderKey& key) const;
  void record(const OrderKey& key, Ending ending, Stage stage, const char* text, std::size_t length);
  void interrupt_now();
  bool on_caller() const { return std::this_thread::get_id() == caller_; }

  int threads_;
  int job_limit_ = 1;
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
  Outcome first_;                    // the stop at cutoff_
  bool interrupted_ = false, abandoned_ = false;
  HostPoll poll_;
};

// A call's state and the engine whose work uses it, as one object. The state
// is built first; the engine, the last member, goes first: on every way out
// of the call (its end, a stop, an exception) it stops and joins every task
// before the state goes, so work may refer to anything in the state.
template <class State>
class Parallel {
 public:
  template <class... Args>
  explicit Parallel(EngineSize size, Args&&... args)
      : state_(std::forward<Args>(args)...), engine_(size) {}
  Parallel(const Parallel&) = delete;
  Parallel& operator=(const Parallel&) = delete;

  State& state() { return state_; }
  Engine& engine() { return engine_; }

 private:
  State state_;
  Engine engine_;
};

}  // namespace varkelt
