// The use the misuse checks stand against, which must compile: an engine
// inside the Parallel that holds its work's state, a job with its own batch,
// and work queued in that batch from inside it.
#include "core/parallel.h"

using namespace varkelt;

struct State {
  int chains = 0;
};

void proper() {
  Parallel<State> call(EngineSize{2, 1});
  Engine& e = call.engine();
  State& s = call.state();
  e.submit_job(OrderKey{1, -1, 0}, [&e, &s](OrderKey&, TaskBatch& batch) {
    e.submit(OrderKey{1, 0, 1}, [&s](OrderKey&) { ++s.chains; }, batch);
  }, [] {});
  e.run_batch(OrderKey{0, 0, 0}, [](OrderKey&, TaskBatch&) {});
  (void)e.finish();
}
