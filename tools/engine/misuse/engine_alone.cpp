// An engine on its own, beside the objects its work uses: unless those were
// declared before it, an exception would free them while its workers still
// read them. An engine exists only inside a Parallel, after its state.
// expect: private within this context
#include "core/parallel.h"

using namespace varkelt;

void misuse() { Engine engine(EngineSize{4}); }
