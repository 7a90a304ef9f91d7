// The R side's own grid entry: a path driver's grid (lambda x concavity,
// with model size, selected groups, AIC and BIC) at the caller's lambda
// values or the usual sequence, stopped after the first lambda where a fit
// saturates, and kept up to the lambda before a stage that reaches its
// sweep limit instead of thrown away. Registered beside the exported
// routines under a name of its own.
#include <cstring>
#include <string>

#include "internal.h"
#include "kernels/host.h"
#include "kernels/parallel.h"
#include "paths/path.h"

using namespace varkelt;

namespace {

// result[1]: how the grid ended.
enum Ending { kComplete = 0, kSaturated = 1, kLassoStopped = 2, kConcaveStopped = 3 };

struct OwnRequest {
  const int* own;
  const double* lambda;
  const double* saturation;
  int* result;  // lambdas fitted, ending, 1-based lambda and concavity of a stopped stage
};

template <class M, class Concave>
void own_grid(const GridRequest& r, const GridOutput& out, const OwnRequest& own) {
  const ThreadRequest threads = call_threads();
  const bool plain = plain_arithmetic();
  for (int i = 0; i < 4; ++i) own.result[i] = 0;
  check_grid_counts(r.nlambda, r.nkappa);
  SingleThreadedBlas blas;
  typename FullFit<M, Concave>::Options options;
  options.lambda = *own.own != 0 ? own.lambda : nullptr;
  options.saturation = *own.saturation;
  FullFit<M, Concave> fit(r, out, plain, options);
  Engine engine(useful_threads(threads, grid_work(r), r.nlambda));
  AbandonOnExit guard(engine);
  fit.fit(engine, ChainOrder::AlongKappa);
  OrderKey failed;
  std::string message;
  const bool complete = engine.finish_partial(&failed, &message);
  fit.finish();
  if (complete) {
    own.result[0] = r.nlambda;
    own.result[1] = kComplete;
    return;
  }
  if (message == kSaturatedMark) {
    own.result[0] = failed.major + 1;
    own.result[1] = kSaturated;
    return;
  }
  // Only a stage at its sweep limit leaves a usable part behind.
  const bool lasso = message == kLassoDiverges, concave = message == kConcaveDiverges;
  if (!(lasso || concave) || failed.major < 0) throw HostStop(message);
  own.result[0] = failed.major;
  own.result[1] = failed.minor == 0 ? kLassoStopped : kConcaveStopped;
  own.result[2] = failed.major + 1;
  own.result[3] = failed.minor + 1;
}

}  // namespace

extern "C" void vkgrid_(VARKELT_OWN_GRID_ARGS) {
  run_guarded([&] {
    const GridRequest r = VARKELT_GRID_REQUEST;
    const GridOutput out{lamout, kapout, coef, df, ngroups, aic, bic};
    const OwnRequest o{own, lambda, saturation, result};
    with_method(*method, [&](auto tag) {
      using Tag = decltype(tag);
      own_grid<typename Tag::Method, typename Tag::Concave>(r, out, o);
    });
  });
}
