// A batch made by hand, with counts of its own to keep in step with the
// engine's. Only the engine makes batches.
// expect: private within this context
#include "core/parallel.h"

using namespace varkelt;

void misuse() { TaskBatch batch(OrderKey{1, -1, 0}, {}, true); }
