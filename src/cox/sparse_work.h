// The Cox order's (cox/sweep.h) working quadratic over a sparse block
// (sparse/block.h): the products and moves of a working column
// s_k (x_k - m_k u) through its stored entries, with the constant parts of
// the moves kept aside in two numbers until the sweep settles them: the
// state's along the roots u of the weights, the working residual's along
// h u (h the quadratic's row weights, fixed between outer points).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "kernels/descent.h"
#include "sparse/block.h"

namespace varkelt {

class CoxSparseWork {
 public:
  explicit CoxSparseWork(const Blocks& b)
      : x_(*b.sparse), n_(std::max(b.n, 0)), hu_(static_cast<size_t>(n_)),
        stored_(static_cast<size_t>(std::max(b.p, 0))), stamp_(stored_.size(), -1) {}

  // A new outer point: h its row weights, u the working residual (exact
  // there, every row settled).
  void start(const double* h, const double* u) {
    squares_ = 0.0;
    for (int i = 0; i < n_; ++i) {
      const double r = x_.root_of(i);
      hu_[i] = h[i] * r;
      squares_ += hu_[i] * r;
    }
    residual_shift_ = state_shift_ = 0.0;
    resync(u);
    ++epoch_;
  }

  // The working residual's rows were written densely (the unpenalized
  // block's moves): its sum u'u follows.
  void resync(const double* u) { sum_ = x_.weighted_sum(u); }

  // x_k'u of the working residual u (its rows plus what is kept aside).
  double score(int k, const double* u) {
    double s = 0.0;
    for (size_t i = x_.begin[k]; i < x_.end[k]; ++i) s += x_.value[i] * u[x_.row[i]];
    double total = x_.scale[k] * (s - x_.centre[k] * sum_);
    if (residual_shift_ != 0.0) total += residual_shift_ * x_.scale[k] * (stored(k) - x_.centre[k] * squares_);
    return total;
  }

  // x_k'Hx_k: the stored rows' (x_ik - m_k u_i)^2 and m_k^2 u_i^2 on the
  // others, weighted by h.
  double self(int k, const double* h) const {
    const double m = x_.centre[k];
    double on = 0.0, held = 0.0;
    for (size_t i = x_.begin[k]; i < x_.end[k]; ++i) {
      const int r = x_.row[i];
      const double u = x_.root_of(r), d = x_.value[i] - m * u;
      on += h[r] * d * d;
      held += h[r] * u * u;
    }
    const double s = x_.scale[k];
    return s * s * (on + m * m * std::max(squares_ - held, 0.0));
  }

  // state -= d x_k and u += d H x_k, the constant parts kept aside.
  void move(int k, double d, const double* h, double* state, double* u) {
    const double w = d * x_.scale[k];
    double added = 0.0;
    for (size_t i = x_.begin[k]; i < x_.end[k]; ++i) {
      const int r = x_.row[i];
      const double v = w * x_.value[i];
      state[r] -= v;
      const double hv = h[r] * v;
      u[r] += hv;
      added += x_.root_of(r) * hv;
    }
    state_shift_ += w * x_.centre[k];
    residual_shift_ -= w * x_.centre[k];
    sum_ += added;
  }

  // Every row of the state and the working residual holds its value.
  void settle(double* state, double* u) {
    x_.owe(state_shift_, state);
    state_shift_ = 0.0;
    if (residual_shift_ != 0.0) {
      for (int i = 0; i < n_; ++i) u[i] += residual_shift_ * hu_[i];
      sum_ += residual_shift_ * squares_;
      residual_shift_ = 0.0;
    }
  }

 private:
  // sum of h u x_k over column k's stored entries, at this outer point.
  double stored(int k) {
    if (stamp_[k] != epoch_) {
      double s = 0.0;
      for (size_t i = x_.begin[k]; i < x_.end[k]; ++i) s += hu_[x_.row[i]] * x_.value[i];
      stored_[k] = s;
      stamp_[k] = epoch_;
    }
    return stored_[k];
  }

  const SparseBlock& x_;
  int n_;
  std::vector<double> hu_;  // h u
  double squares_ = 0.0;    // u'Hu
  double sum_ = 0.0;        // u'(the working residual's rows)
  double state_shift_ = 0.0, residual_shift_ = 0.0;
  std::vector<double> stored_;
  std::vector<int> stamp_;
  int epoch_ = 0;
};

}  // namespace varkelt
