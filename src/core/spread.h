// How a computation hands independent pieces to threads: spread(count, item)
// runs item(0) .. item(count - 1), each on whichever thread is free, and
// returns once all have ended (Engine::spread behind it). Each item writes
// only its own output, so the thread count changes no bit.
#pragma once

#include <functional>

namespace varkelt {

using Spread = std::function<void(int count, const std::function<void(int)>& item)>;

}  // namespace varkelt
