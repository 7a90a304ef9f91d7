// The 1-norm methods over a sparse block: each family with its sparse
// model, the coordinate step and rules, the sparse working scale, the same
// lambda max scores, size count, summaries and held-out scores as the dense
// methods of paths/methods.h. The 1-norm path drivers' names choose them.
#pragma once

#include <string>

#include "paths/methods.h"
#include "sparse/block.h"
#include "sparse/model.h"

namespace varkelt {

struct SparseLinearFamily : LinearFamily {
  using Model = SparseLinearModel;
};

struct SparseLogisticFamily : OwnLogisticFamily {
  using Model = SparseSweepLogisticModel;
};

struct SparseCoordinateNorm : CoordinateNorm {
  using Transform = SparseScale;
};

// Cycling the active set, as the dense fits of the R side's entries do.
template <class Family>
using SparseMethod = Reordered<Method<Family, SparseCoordinateNorm, CoordinateLasso>,
                               typename Family::Model, ActiveSet<CoordinateStep>>;

// body receives the tag of the 1-norm path driver named; another name
// stops the call.
template <class Body>
void with_sparse_method(const char* name, Body&& body) {
  const std::string wanted = name != nullptr ? name : "";
  if (wanted == "l1gmcpga_") return body(MethodTag<SparseMethod<SparseLinearFamily>, CoordinateMcp>{});
  if (wanted == "l1gscadga_")
    return body(MethodTag<SparseMethod<SparseLinearFamily>, CoordinateScad>{});
  if (wanted == "l1gmcpbi_")
    return body(MethodTag<SparseMethod<SparseLogisticFamily>, CoordinateMcp>{});
  if (wanted == "l1gscadbi_")
    return body(MethodTag<SparseMethod<SparseLogisticFamily>, CoordinateScad>{});
  throw HostStop("unknown method \"" + wanted.substr(0, 40) +
                 "\" for a sparse block: the method is the name of a 1-norm path driver "
                 "(l1gmcpga_, l1gscadga_, l1gmcpbi_, l1gscadbi_)");
}

}  // namespace varkelt
