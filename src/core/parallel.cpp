// The thread pool of one call, its one-thread-order bookkeeping of failures,
// the thread count and the BLAS thread setting.
#include "core/parallel.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "core/host.h"
#include "core/progress.h"

namespace varkelt {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// A positive whole number from an environment variable; 0 when unset or
// empty, -1 when set to anything else.
long env_count(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(v, &end, 10);
  while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
  if (errno != 0 || end == v || *end != '\0' || n < 1) return -1;
  return n;
}

int available_cores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

bool check_limits_cores() {
  const char* v = std::getenv("_R_CHECK_LIMIT_CORES_");
  if (v == nullptr || v[0] == '\0') return false;
  return std::strcmp(v, "false") != 0 && std::strcmp(v, "FALSE") != 0;
}

}  // namespace

bool HostPoll::interrupted() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < kPollInterval) return false;
  last_ = now;
  return host_interrupt_requested() || !report_progress();
}

ThreadRequest call_threads() {
  const long asked = env_count("VARKELT_THREADS");
  if (asked < 0 || asked > kMaxThreads) {
    const char* v = std::getenv("VARKELT_THREADS");
    std::string shown(v, std::min<size_t>(std::strlen(v), 40));
    throw HostStop("VARKELT_THREADS must be a whole number from 1 to " +
                       std::to_string(kMaxThreads) + " (it is \"" + shown + "\")",
                   Ending::ThreadSetting);
  }
  if (asked > 0) return {static_cast<int>(asked), true};
  int n = available_cores();
  const long limit = env_count("OMP_THREAD_LIMIT");
  if (limit > 0) n = static_cast<int>(std::min<long>(n, limit));
  if (check_limits_cores()) n = std::min(n, 2);
  return {std::max(1, std::min(n, kMaxThreads)), false};
}

int useful_threads(ThreadRequest request, double work, double tasks, double least_per_task) {
  // About a millisecond of arithmetic per extra thread pays for starting it.
  constexpr double kWorkPerThread = 2e6;
  if (!request.chosen && !(work >= least_per_task * tasks)) return 1;
  const double cap = request.chosen ? tasks : std::min(work / kWorkPerThread, tasks);
  if (!(cap >= 2.0)) return 1;
  return cap < request.threads ? static_cast<int>(cap) : request.threads;
}

SingleThreadedBlas::SingleThreadedBlas() {
  // The BLAS in the process, if it is one of the multithreaded ones; a
  // reference BLAS has none of these names and nothing changes.
  struct Names {
    const char* get;
    const char* set;
  };
  static const Names libraries[] = {
      {"openblas_get_num_threads", "openblas_set_num_threads"},
      {"flexiblas_get_num_threads", "flexiblas_set_num_threads"},
      {"MKL_Get_Max_Threads", "MKL_Set_Num_Threads"},
      {"bli_thread_get_num_threads", "bli_thread_set_num_threads"},
  };
  for (const Names& lib : libraries) {
    void* get = dlsym(RTLD_DEFAULT, lib.get);
    void* set = dlsym(RTLD_DEFAULT, lib.set);
    if (get == nullptr || set == nullptr) continue;
    int (*get_fn)() = nullptr;
    std::memcpy(&get_fn, &get, sizeof(get_fn));
    std::memcpy(&set_, &set, sizeof(set_));
    before_ = get_fn();
    if (before_ > 1) {
      set_(1);
    } else {
      set_ = nullptr;
    }
    return;
  }
}

SingleThreadedBlas::~SingleThreadedBlas() {
  if (set_ != nullptr) set_(before_);
}

Engine::Engine(EngineSize size) : threads_(std::max(1, size.threads)), caller_(std::this_thread::get_id()) {
  first_.message.reserve(kMessageBytes);  // a stop is recorded without allocating
  // Workers start with every signal blocked (a thread inherits its
  // creator's mask), so that the user's interrupt reaches the host's thread.
  sigset_t all, before;
  sigfillset(&all);
  const bool masked = threads_ > 1 && pthread_sigmask(SIG_SETMASK, &all, &before) == 0;
  try {
    workers_.reserve(static_cast<std::size_t>(threads_ - 1));
    for (int i = 1; i < threads_; ++i) workers_.emplace_back([this] { worker(); });
  } catch (...) {
    // The system refuses more threads: go on with those started.
  }
  if (masked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
  threads_ = static_cast<int>(workers_.size()) + 1;
  job_limit_ = std::max(1, std::min(size.job_limit, threads_));
}

Engine::~Engine() {
  abandon();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

Engine::Batch Engine::new_batch(OrderKey key, std::function<void()> done, bool job) {
  Batch batch(new TaskBatch(key, std::move(done), job));
  batch->self_ = batch;
  return batch;
}

void Engine::queue(OrderKey key, Work work, Batch batch, bool job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Task task{key, std::move(work), std::move(batch)};
    (job ? jobs_ : queue_).emplace(key, std::move(task));
    if (!job) ++queued_[key.grid];
    ++open_;
  }
  wake_.notify_one();
}

void Engine::run_batch(OrderKey key, const BatchWork& work, std::function<void()> done) {
  const Batch batch = new_batch(key, std::move(done), false);
  batch->open_.store(1, std::memory_order_relaxed);  // this thread's, while it fills the batch
  run_here(key, [&](OrderKey& at) { work(at, *batch); });
  ended(batch);
}

void Engine::submit(OrderKey key, Work work, TaskBatch& batch) {
  if (batch.open_.fetch_add(1, std::memory_order_relaxed) < 1) {
    batch.open_.fetch_sub(1, std::memory_order_relaxed);
    throw HostStop("varkelt: internal error (work queued in a task batch that has ended)");
  }
  queue(key, std::move(work), batch.self_.lock(), false);
}

void Engine::submit_job(OrderKey key, BatchWork work, std::function<void()> done) {
  Batch batch = new_batch(key, std::move(done), true);
  batch->open_.store(1, std::memory_order_relaxed);  // the job's own task
  TaskBatch* own = batch.get();  // kept alive by the task's hold on the batch
  queue(key, [own, work = std::move(work)](OrderKey& at) { work(at, *own); }, std::move(batch),
        true);
}

void Engine::spread(OrderKey key, TaskBatch& batch, int count, int helpers,
                    const std::function<void(int)>& item) {
  if (count <= 0) return;
  // Held by every helper task, so that a task that starts after the items
  // are all done still finds its counters.
  struct Items {
    std::atomic<int> next{0}, ended{0};
    int count = 0;
    const std::function<void(int)>* item = nullptr;
    std::mutex mutex;
    std::exception_ptr failure;
    void run() {
      for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
        try {
          (*item)(i);
        } catch (...) {
          std::lock_guard<std::mutex> lock(mutex);
          if (!failure) failure = std::current_exception();
        }
        ended.fetch_add(1, std::memory_order_release);
      }
    }
  };
  const auto items = std::make_shared<Items>();
  items->count = count;
  items->item = &item;
  helpers = std::max(0, std::min({helpers, threads_ - 1, count - 1}));
  for (int h = 0; h < helpers; ++h) submit(key, [items](OrderKey&) { items->run(); }, batch);
  items->run();
  // The items taken by helpers end soon after this thread's last one.
  while (items->ended.load(std::memory_order_acquire) < count) std::this_thread::yield();
  if (items->failure) std::rethrow_exception(items->failure);
}

bool Engine::skipped(const OrderKey& key) const {
  if (stop_.load(std::memory_order_relaxed)) return true;
  if (!failed_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return cutoff_ < key;
}

void Engine::interrupt_now() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
  }
  stop_.store(true);
  wake_.notify_all();
}

void Engine::checkpoint(const OrderKey& key) {
  if (on_caller() && poll_.interrupted()) interrupt_now();
  if (skipped(key)) throw Abandoned{};
}

void Engine::record(const OrderKey& key, Ending ending, Stage stage, const char* text,
                    std::size_t length) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failed_.load(std::memory_order_relaxed) || key < cutoff_) {
      cutoff_ = key;
      first_.ending = ending;
      first_.stage = stage;
      first_.message.assign(text, std::min<std::size_t>(length, kMessageBytes - 1));
    }
    failed_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

void Engine::stop_at(const OrderKey& key, const Outcome& why) {
  record(key, why.ending, why.stage, why.message.data(), why.message.size());
}

void Engine::run_here(OrderKey key, const Work& work) {
  if (skipped(key)) return;
  try {
    work(key);
  } catch (const Abandoned&) {
  } catch (const HostStop& stop) {
    record(key, stop.ending(), stop.stage(), stop.text().data(), stop.text().size());
  } catch (const std::bad_alloc&) {
    record(key, Ending::OutOfMemory, Stage::None, kOutOfMemory, sizeof(kOutOfMemory) - 1);
  } catch (...) {
    record(key, Ending::InputError, Stage::None, kInternalError, sizeof(kInternalError) - 1);
  }
}

void Engine::execute(Task& task) {
  run_here(task.key, task.work);
  task.work = nullptr;  // its captures go before the batch is counted down
  ended(task.batch);
  task.batch.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    --open_;
  }
  // A task's end makes nothing runnable for the workers (queued work and a
  // job's place given back wake them where that happens); waking them all
  // here only has them contend for the lock, once per task.
  idle_.notify_all();
}

void Engine::ended(const Batch& batch) {
  if (batch->open_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Once the call is stopping, what `done` would produce is never read.
  if (batch->done_ && !stop_.load() && !failed_.load())
    run_here(batch->key_, [&batch](OrderKey&) { batch->done_(); });
  batch->done_ = nullptr;
  if (!batch->job_) return;
  bool gave_back = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (batch->placed_) {
      batch->placed_ = false;
      --jobs_in_flight_;
      gave_back = true;
    }
  }
  if (gave_back) wake_.notify_all();
}

bool Engine::runnable() const {
  return !queue_.empty() || (!jobs_.empty() && jobs_in_flight_ < job_limit_);
}

bool Engine::pick(Task& out, int grid) {
  std::multimap<OrderKey, Task>::iterator at;
  if (grid >= 0) {
    at = queue_.lower_bound(OrderKey{grid, INT_MIN, INT_MIN});
    if (at == queue_.end() || at->first.grid != grid) return false;
  } else if (!jobs_.empty() && jobs_in_flight_ < job_limit_) {
    // A new job starts a sequential chain that feeds the others: first.
    // (Taking queued work first instead keeps fewer working blocks in the
    // cache, but starts the folds' lasso chains late: measured 6% faster
    // on a logistic cross-validation, 37% slower on a linear one.)
    at = jobs_.begin();
    out = std::move(at->second);
    jobs_.erase(at);
    ++jobs_in_flight_;
    out.batch->placed_ = true;
    ++running_;
    return true;
  } else if (!queue_.empty()) {
    at = queue_.begin();
  } else {
    return false;
  }
  out = std::move(at->second);
  queue_.erase(at);
  --queued_[out.key.grid];
  ++running_;
  return true;
}

void Engine::worker() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return shutdown_ || runnable(); });
      if (shutdown_) return;
      pick(task, -1);
    }
    execute(task);
  }
}

void Engine::drain(int grid, std::size_t limit) {
  for (;;) {
    Task task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = queued_.find(grid);
      if (it == queued_.end() || it->second <= limit) return;
      if (!pick(task, grid)) return;
    }
    execute(task);
  }
}

Outcome Engine::finish(OrderKey* at) {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (open_ == 0) break;
      if (!runnable()) {
        idle_.wait_for(lock, kPollInterval);
        lock.unlock();
        if (!stop_.load() && poll_.interrupted()) interrupt_now();
        continue;
      }
      pick(task, -1);
    }
    execute(task);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Outcome outcome;
  if (interrupted_ || abandoned_) {
    outcome.ending = Ending::Interrupted;
    outcome.message = kInterrupted;
  } else if (failed_.load()) {
    outcome = first_;
    if (at != nullptr) *at = cutoff_;
  }
  return outcome;
}

void Engine::abandon() noexcept {
  stop_.store(true);
  std::unique_lock<std::mutex> lock(mutex_);
  abandoned_ = true;
  // Queued work is dropped without running (a job that never started took
  // no place in flight); what runs ends at its next sweep.
  std::vector<Batch> batches;
  for (auto* q : {&queue_, &jobs_}) {
    for (auto& entry : *q) {
      --open_;
      entry.second.work = nullptr;
      batches.push_back(std::move(entry.second.batch));
    }
    q->clear();
  }
  queued_.clear();
  lock.unlock();
  for (const Batch& b : batches) ended(b);
  batches.clear();
  lock.lock();
  idle_.wait(lock, [this] { return running_ == 0; });
}

Engine::Load Engine::load() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {open_, running_, jobs_in_flight_, job_limit_};
}

}  // namespace varkelt
