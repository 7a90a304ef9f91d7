// A job queued as plain work of another batch (the job flag submit used to
// take): its place in flight was never given back, and once the places ran
// out the call hung. Jobs are queued by submit_job alone, with a batch of
// their own.
// expect: no matching function for call to .*submit
#include "core/parallel.h"

using namespace varkelt;

void misuse(Engine& e, TaskBatch& batch) {
  e.submit(OrderKey{1, -1, 0}, [](OrderKey&) {}, batch, true);
}
