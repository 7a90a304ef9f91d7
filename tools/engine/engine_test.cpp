// The parallel engine (src/core/parallel.cpp) on its own, outside R, at
// 1, 2, 4 and 8 threads, and the entry guards of src/core/host.h
// (guards_test.cpp):
// the stop that comes first in the one-thread order wins whatever the
// timing, work before it runs on and work after it ends; abandoned work
// never runs and gives back no place it never took; jobs with nested work
// and plain batches end (and run their `done`) once all their work has
// ended, with no more jobs in flight than allowed; the engine's books are
// back at zero after every call; work queued into a batch that has ended
// stops the call with a message; only the calling thread asks the host for
// the interrupt; and the guards turn every kind of stop into its codes or
// its text. The misuse that used to hang no longer compiles (misuse/).
//
// Build and run: tools/engine/run.sh (plain, under ThreadSanitizer, and the
// compile-fail checks); needs only g++ with -pthread.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "host.h"
#include "core/host.h"
#include "core/parallel.h"

using namespace varkelt;
using engine_test::checks;
using engine_test::context;
using engine_test::failures;

namespace {

const int kThreadCounts[] = {1, 2, 4, 8};

void pause_us(int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

// Waits (at most 10 s) for `ready`.
bool wait_until(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pause_us(100);
  }
  return true;
}

bool books_at_zero(Engine& e) {
  const Engine::Load l = e.load();
  return l.open == 0 && l.running == 0 && l.jobs_in_flight == 0;
}

// A stage's sweeps: checks in with the engine between short pauses.
void sweep(Engine& e, const OrderKey& key, int sweeps) {
  for (int s = 0; s < sweeps; ++s) {
    e.checkpoint(key);
    pause_us(100);
  }
}

// ---- the first stop in the one-thread order ---------------------------------

enum class Act { HostText, SweepLimit, Memory, Other, Saturate };
struct Event {
  OrderKey key;
  Act act;
  int delay_us;  // later keys are made to stop sooner
};
struct Case {
  const char* name;
  std::vector<Event> events;
  OrderKey first;
  Ending ending;
  Stage stage;
  const char* message;
};

// Fillers at every (grid, lambda) of grids 0..2 and lambdas 0..19, minor 0,
// each of which marks that it ran to its end.
struct Fillers {
  std::vector<int> done = std::vector<int>(3 * 20, 0);
};

void first_stop_wins() {
  const std::vector<Case> cases = {
      {"three failures, the earliest last in time",
       {{{0, 17, 1}, Act::HostText, 0}, {{0, 12, 1}, Act::SweepLimit, 3000},
        {{0, 7, 1}, Act::Memory, 6000}},
       {0, 7, 1}, Ending::OutOfMemory, Stage::None, kOutOfMemory},
      {"a stage at the saturated lambda comes before its summary",
       {{{0, 5, INT_MAX}, Act::Saturate, 0}, {{0, 5, 2}, Act::SweepLimit, 4000}},
       {0, 5, 2}, Ending::SweepLimit, Stage::Concave, kConcaveDiverges},
      {"saturation comes before the next lambda",
       {{{0, 6, 0}, Act::HostText, 0}, {{0, 5, INT_MAX}, Act::Saturate, 4000}},
       {0, 5, INT_MAX}, Ending::Saturated, Stage::None, ""},
      {"an earlier fold wins",
       {{{2, 0, 0}, Act::HostText, 0}, {{1, 3, 1}, Act::Other, 4000}},
       {1, 3, 1}, Ending::InputError, Stage::None, kInternalError},
  };
  for (const Case& c : cases) {
    for (int threads : kThreadCounts) {
      context = std::string(c.name) + ", " + std::to_string(threads) + " threads";
      Parallel<Fillers> call(EngineSize{threads});
      Fillers& fill = call.state();
      Engine& e = call.engine();
      e.run_batch(OrderKey{0, 0, 0}, [&](OrderKey&, TaskBatch& batch) {
        for (int g = 0; g < 3; ++g)
          for (int k = 0; k < 20; ++k)
            e.submit(OrderKey{g, k, 0}, [&e, &fill, g, k](OrderKey& key) {
              sweep(e, key, 10);
              fill.done[g * 20 + k] = 1;
            }, batch);
        for (const Event& ev : c.events)
          e.submit(ev.key, [&e, ev](OrderKey& key) {
            pause_us(ev.delay_us);
            switch (ev.act) {
              case Act::HostText: throw HostStop("stopped at lambda " + std::to_string(key.major));
              case Act::SweepLimit: throw HostStop(kConcaveStop);
              case Act::Memory: throw std::bad_alloc();
              case Act::Other: throw 42;
              case Act::Saturate: {
                Outcome why;
                why.ending = Ending::Saturated;
                e.stop_at(key, why);
              }
            }
          }, batch);
      });
      OrderKey at;
      const Outcome o = e.finish(&at);
      CHECK(o.ending == c.ending);
      CHECK(o.stage == c.stage);
      CHECK(o.message == c.message);
      CHECK(!(at < c.first) && !(c.first < at));
      // Work before the stop ran to its end.
      for (int g = 0; g < 3; ++g)
        for (int k = 0; k < 20; ++k)
          if (OrderKey{g, k, 0} < c.first) CHECK(fill.done[g * 20 + k] == 1);
      CHECK(books_at_zero(e));
    }
  }
}

// A stage after the stop that is past its last check when the stop comes
// still ends with its own failure, later in time: it must not replace the
// earlier one. (Two tasks run at once: at least two threads.)
void later_stop_keeps_the_earlier() {
  struct Gate {
    std::atomic<bool> late_started{false};
  };
  for (int threads : {2, 4, 8}) {
    for (bool saturate : {false, true}) {
      context = std::string(saturate ? "saturation" : "a failure") + " after the stop, " +
                std::to_string(threads) + " threads";
      Parallel<Gate> call(EngineSize{threads});
      Gate& gate = call.state();
      Engine& e = call.engine();
      e.run_batch(OrderKey{0, 0, 0}, [&](OrderKey&, TaskBatch& batch) {
        e.submit(OrderKey{0, 3, 1}, [&gate](OrderKey&) {
          wait_until([&] { return gate.late_started.load(); });
          throw HostStop(kLassoStop);
        }, batch);
        e.submit(OrderKey{0, 9, 1}, [&e, &gate, saturate](OrderKey& key) {
          gate.late_started = true;
          wait_until([&] {
            try {
              e.checkpoint(key);
              return false;
            } catch (const Abandoned&) {
              return true;
            }
          });
          if (!saturate) throw HostStop("late");
          Outcome why;
          why.ending = Ending::Saturated;
          e.stop_at(OrderKey{0, 9, INT_MAX}, why);
        }, batch);
      });
      OrderKey at;
      const Outcome o = e.finish(&at);
      CHECK(o.ending == Ending::SweepLimit && o.stage == Stage::Lasso);
      CHECK(o.message == kLassoDiverges);
      CHECK(at.major == 3 && at.minor == 1);
      CHECK(books_at_zero(e));
    }
  }
}

// ---- abandoned work ----------------------------------------------------------

struct Jobs {
  std::atomic<int> started{0}, abandoned{0}, chains{0}, dones{0};
};

void abandoned_work_stops() {
  for (int threads : {2, 4, 8}) {
    context = "abandon, " + std::to_string(threads) + " threads";
    Parallel<Jobs> call(EngineSize{threads, 1});
    Jobs& jobs = call.state();
    Engine& e = call.engine();
    // One place in flight: the first job runs until it is stopped, the
    // others wait for its place.
    for (int f = 1; f <= 5; ++f)
      e.submit_job(OrderKey{f, -1, 0}, [&e, &jobs](OrderKey& key, TaskBatch& batch) {
        ++jobs.started;
        e.submit(OrderKey{key.grid, 0, 1}, [&jobs](OrderKey&) { ++jobs.chains; }, batch);
        try {
          for (;;) sweep(e, key, 1);
        } catch (const Abandoned&) {
          ++jobs.abandoned;
          throw;
        }
      }, [&jobs] { ++jobs.dones; });
    CHECK(wait_until([&] { return jobs.started.load() == 1; }));
    CHECK(e.load().jobs_in_flight == 1);
    e.abandon();
    CHECK(jobs.started.load() == 1);
    CHECK(jobs.abandoned.load() == 1);
    CHECK(jobs.dones.load() == 0);
    CHECK(books_at_zero(e));  // no place given back that was never taken
    CHECK(e.finish().ending == Ending::Interrupted);
  }
  // An engine that goes while its work runs stops that work first.
  std::atomic<int> stopped{0};
  {
    context = "engine destroyed while its work runs";
    Parallel<Jobs> call(EngineSize{4});
    Engine& e = call.engine();
    Jobs& jobs = call.state();
    e.run_batch(OrderKey{0, 0, 0}, [&](OrderKey&, TaskBatch& batch) {
      for (int k = 0; k < 3; ++k)
        e.submit(OrderKey{0, k, 1}, [&e, &jobs, &stopped](OrderKey& key) {
          ++jobs.started;
          try {
            for (;;) sweep(e, key, 1);
          } catch (const Abandoned&) {
            ++stopped;
            throw;
          }
        }, batch);
    });
    CHECK(wait_until([&] { return jobs.started.load() == 3; }));
  }
  CHECK(stopped.load() == 3);
}

// ---- jobs, nested work and plain batches -----------------------------------

struct Nest {
  static constexpr int kJobs = 12;
  std::atomic<int> leaves[kJobs] = {}, dones[kJobs] = {}, seen_at_done[kJobs] = {};
  std::atomic<int> in_flight{0}, most_in_flight{0};
  std::atomic<int> plain_leaves{0}, plain_dones{0}, plain_seen{0};
};

// A task of job f's batch that queues `children` tasks of its own there.
void grow(Engine& e, Nest& nest, TaskBatch& batch, int f, int depth) {
  if (depth < 2)
    for (int c = 0; c < 2; ++c)
      e.submit(OrderKey{f, depth + 1, c}, [&e, &nest, &batch, f, depth](OrderKey&) {
        grow(e, nest, batch, f, depth + 1);
      }, batch);
  pause_us(200);
  ++nest.leaves[f - 1];
}

void batches_end_after_their_work() {
  for (int threads : kThreadCounts) {
    context = "nested jobs, " + std::to_string(threads) + " threads";
    const int limit = 3;
    Parallel<Nest> call(EngineSize{threads, limit});
    Nest& nest = call.state();
    Engine& e = call.engine();
    for (int f = 1; f <= Nest::kJobs; ++f)
      e.submit_job(OrderKey{f, -1, 0}, [&e, &nest, f](OrderKey&, TaskBatch& batch) {
        const int now = ++nest.in_flight;
        for (int most = nest.most_in_flight.load(); now > most;)
          nest.most_in_flight.compare_exchange_weak(most, now);
        grow(e, nest, batch, f, 0);
      }, [&nest, f] {
        nest.seen_at_done[f - 1] = nest.leaves[f - 1].load();
        ++nest.dones[f - 1];
        --nest.in_flight;
      });
    // A plain batch of the calling thread, with a `done` of its own.
    e.run_batch(OrderKey{0, 0, 0}, [&](OrderKey&, TaskBatch& batch) {
      for (int k = 0; k < 10; ++k)
        e.submit(OrderKey{0, k, 1}, [&e, &nest, &batch, k](OrderKey&) {
          e.submit(OrderKey{0, k, 2}, [&nest](OrderKey&) { ++nest.plain_leaves; }, batch);
          ++nest.plain_leaves;
        }, batch);
    }, [&nest] {
      nest.plain_seen = nest.plain_leaves.load();
      ++nest.plain_dones;
    });
    CHECK(e.finish().converged());
    // Each job: itself and 2 + 4 tasks below it, all ended before its done.
    for (int f = 0; f < Nest::kJobs; ++f) {
      CHECK(nest.leaves[f].load() == 7);
      CHECK(nest.seen_at_done[f].load() == 7);
      CHECK(nest.dones[f].load() == 1);
    }
    CHECK(nest.most_in_flight.load() <= std::min(limit, e.threads()));
    CHECK(nest.plain_seen.load() == 20 && nest.plain_dones.load() == 1);
    CHECK(books_at_zero(e));
  }
}

// ---- the books and the limits ------------------------------------------------

void limits_follow_the_threads_started() {
  context = "limits";
  struct Nothing {};
  {
    Parallel<Nothing> call(EngineSize{3, 100});
    CHECK(call.engine().load().job_limit == call.engine().threads());
  }
  {
    Parallel<Nothing> call(EngineSize{4, 0});
    CHECK(call.engine().load().job_limit == 1);
  }
  {
    Parallel<Nothing> call(EngineSize{0});
    CHECK(call.engine().threads() == 1 && call.engine().ring() == 0);
    CHECK(call.engine().finish().converged());
    CHECK(books_at_zero(call.engine()));
  }
}

// ---- misuse that the types cannot refuse -------------------------------------

void late_work_stops_the_call() {
  for (int threads : kThreadCounts) {
    context = "work queued from a job's done, " + std::to_string(threads) + " threads";
    struct Late {
      TaskBatch* batch = nullptr;
      std::atomic<int> ran{0};
    };
    Parallel<Late> call(EngineSize{threads});
    Late& late = call.state();
    Engine& e = call.engine();
    e.submit_job(OrderKey{1, -1, 0}, [&late](OrderKey&, TaskBatch& batch) { late.batch = &batch; },
                 [&e, &late] {
                   e.submit(OrderKey{1, 0, 0}, [&late](OrderKey&) { ++late.ran; }, *late.batch);
                 });
    OrderKey at;
    const Outcome o = e.finish(&at);
    CHECK(o.ending == Ending::InputError);
    CHECK(o.message == "varkelt: internal error (work queued in a task batch that has ended)");
    CHECK(at.grid == 1 && at.major == -1);
    CHECK(late.ran.load() == 0);
    CHECK(books_at_zero(e));
  }
}

// ---- the interrupt -------------------------------------------------------------

void interrupt_ends_the_call() {
  for (int threads : kThreadCounts) {
    context = "interrupt, " + std::to_string(threads) + " threads";
    Parallel<Jobs> call(EngineSize{threads, 2});
    Jobs& jobs = call.state();
    Engine& e = call.engine();
    for (int f = 1; f <= 4; ++f)
      e.submit_job(OrderKey{f, -1, 0}, [&e, &jobs](OrderKey& key, TaskBatch&) {
        ++jobs.started;
        for (;;) sweep(e, key, 1);
      }, [&jobs] { ++jobs.dones; });
    // The calling thread's own chain, which the interrupt also stops.
    engine_host::interrupt_requested = true;
    e.run_batch(OrderKey{0, 0, 0}, [&](OrderKey& key, TaskBatch&) {
      for (;;) sweep(e, key, 1);
    });
    const Outcome o = e.finish();
    engine_host::interrupt_requested = false;
    CHECK(o.ending == Ending::Interrupted);
    CHECK(jobs.dones.load() == 0);
    CHECK(books_at_zero(e));
  }
  // Workers sweep for a while (many poll intervals) as the calling thread
  // waits: the host is asked, and only by the calling thread.
  context = "who asks the host";
  const int polls = engine_host::polls.load();
  {
    Parallel<Jobs> call(EngineSize{4});
    Engine& e = call.engine();
    e.run_batch(OrderKey{0, 0, 0}, [&](OrderKey&, TaskBatch& batch) {
      for (int k = 0; k < 3; ++k) e.submit(OrderKey{0, k, 1}, [&e](OrderKey& key) { sweep(e, key, 1500); }, batch);
    });
    CHECK(e.finish().converged());
  }
  CHECK(engine_host::polls.load() > polls);
  CHECK(engine_host::polls_off_caller.load() == 0);
}

// run.sh runs this under a small address-space limit, where the system
// refuses most of the threads asked for: the job limit must follow the
// threads that started.
int refused_threads(int asked) {
  context = "refused threads";
  struct Nothing {};
  Parallel<Nothing> call(EngineSize{asked, asked});
  const int started = call.engine().threads();
  std::printf("  asked for %d threads, %d started, job limit %d\n", asked, started,
              call.engine().load().job_limit);
  CHECK(started < asked);
  CHECK(call.engine().load().job_limit == started);
  CHECK(call.engine().finish().converged());
  return failures == 0 ? 0 : 1;
}

}  // namespace

void guards_report_every_stop();  // guards_test.cpp

int main(int argc, char** argv) {
  engine_host::caller = std::this_thread::get_id();
  if (argc == 3 && std::string(argv[1]) == "refused-threads")
    return refused_threads(std::atoi(argv[2]));
  const struct {
    const char* name;
    void (*run)();
  } sections[] = {
      {"the first stop in the one-thread order wins", first_stop_wins},
      {"a later stop does not replace an earlier one", later_stop_keeps_the_earlier},
      {"abandoned work stops and takes no place", abandoned_work_stops},
      {"jobs, nested work and plain batches end after their work", batches_end_after_their_work},
      {"job limits follow the threads started", limits_follow_the_threads_started},
      {"work queued into an ended batch stops the call", late_work_stops_the_call},
      {"an interrupt ends the call from the calling thread", interrupt_ends_the_call},
      {"the guards report every stop", guards_report_every_stop},
  };
  for (const auto& s : sections) {
    const int before = failures;
    s.run();
    std::printf("%s %s\n", failures == before ? "ok    " : "FAILED", s.name);
  }
  std::printf("engine test: %d checks, %d failing\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
