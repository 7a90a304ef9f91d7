// A batch copied out of the work it was handed to, to queue more into it
// after it has ended. A batch is reached only as the batch work runs in.
// expect: use of deleted function
#include "core/parallel.h"

using namespace varkelt;

void misuse(Engine& e) {
  e.run_batch(OrderKey{0, 0, 0}, [](OrderKey&, TaskBatch& batch) {
    TaskBatch kept = batch;
    (void)kept;
  });
}
