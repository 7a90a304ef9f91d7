// The working quadratic of the Cox order of updates (cox/sweep.h): the
// working residual, the row weights, the units' curvatures and their steps
// (the rules', and a concave unit's Newton step where its penalty is flat),
// over dense columns or, for the coordinate step, sparse ones.
#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "cox/model.h"
#include "cox/penalty.h"
#include "cox/sparse_work.h"
#include "kernels/dense.h"
#include "kernels/descent.h"
#include "kernels/weighted.h"
#include "sparse/columns.h"

namespace varkelt {

// Columns: DenseColumns, or SparseColumns (the coordinate step's only).
template <class Step, class Rule, class Columns>
class CoxQuadratic {
 protected:
  static constexpr bool kGroup = std::is_same<Step, GroupStep>::value;
  static constexpr bool kSparse = std::is_same<Columns, SparseColumns>::value;
  static_assert(!kSparse || !kGroup, "the group step has no sparse columns");
  static constexpr bool kConcave = IsConcave<Rule>::value;

  CoxQuadratic(const Blocks& b, FitView fit, double lambda, const Rule& rule,
               StageScratch& scratch)
      : b_(b), fit_(fit), lambda_(lambda), rule_(rule), scratch_(scratch),
        n_(std::max(b.n, 0)), dn_(b.n) {
    if constexpr (kSparse) sparse_.emplace_back(b);
    const size_t n = static_cast<size_t>(n_);
    u_.resize(n);
    h_.resize(n);
    const size_t units = static_cast<size_t>(std::max(kGroup ? b.groups : b.p, 0));
    curvature_.resize(units);
    stamp_.assign(units, -1);
    if constexpr (kGroup) {
      int largest = 0;
      for (int g = 0; g < b.groups; ++g) largest = std::max(largest, b.last[g] - b.first[g] + 1);
      moved_columns_.resize(static_cast<size_t>(largest));
      moved_deltas_.resize(static_cast<size_t>(largest));
      total_.resize(n);
    }
    if constexpr (kConcave) {
      exact_.assign(units, 0);
      size_t total = units;
      if constexpr (kGroup) {
        block_start_.resize(units);
        total = 0;
        for (int g = 0; g < b.groups; ++g) {
          block_start_[g] = total;
          const size_t m = static_cast<size_t>(std::max(b.last[g] - b.first[g] + 1, 0));
          total += m * m;
        }
      }
      blocks_.resize(total);
    }
  }

  static Majorizer majorizer(double v) { return {v, 1.0 / v, false, false}; }

  // A unit's curvature at the current outer point, with a concave rule's
  // floor: x_k'Hx_k / n, or the largest Gershgorin row sum of X_g'HX_g / n.
  // A concave rule keeps the unit's block (factored) for its flat steps,
  // with the unit's ridge part on its diagonal.
  double curvature(int unit, int begin, int end, double ridge) {
    if (stamp_[unit] != epoch_) {
      const int m = end - begin;
      double* block = nullptr;
      if constexpr (kConcave) block = blocks_.data() + block_start(unit);
      double bound;
      if constexpr (kSparse) {
        bound = sparse_[0].self(begin, h_.data()) / dn_;
        if (block != nullptr) block[0] = ridge != 0.0 ? bound + ridge : bound;
      } else {
        bound = weighted_block(b_, h_.data(), n_, dn_, begin, end, ridge, block, rowsum_);
      }
      if constexpr (kConcave) {
        exact_[unit] = cholesky_lower(block, m);
        if (bound > 0.0) bound = std::max(bound, cox::kWeightFloor);
      }
      curvature_[unit] = bound;
      stamp_[unit] = epoch_;
    }
    return curvature_[unit];
  }

  size_t block_start(int unit) const { return kGroup ? block_start_[unit] : static_cast<size_t>(unit); }

  // A concave rule's unit whose coefficients lie where its penalty is flat,
  // and whose Newton step on the quadratic's block (score z, t its rest's
  // share outside the block; with the unit's ridge part beside it) ends
  // there too, takes that step: the penalty stays as it is and the
  // quadratic falls, where the floored curvature would creep (a fit that
  // nearly orders its events flattens the loss).
  bool flat_step(int unit, int m, double c, double rest, double ridge, const double* z,
                 double* beta) {
    const double from = flat_from(rule_, c);
    double t = 0.0;
    for (int j = 0; j < m; ++j) t += kGroup ? beta[j] * beta[j] : std::fabs(beta[j]);
    t = kGroup ? std::sqrt(t) : t + rest;
    if (!exact_[unit] || !(t >= from)) return false;
    trial_.assign(z, z + m);
    if (ridge != 0.0)
      for (int j = 0; j < m; ++j) trial_[j] -= ridge * beta[j];
    cholesky_solve(blocks_.data() + block_start(unit), m, trial_.data());
    t = 0.0;
    for (int j = 0; j < m; ++j) {
      trial_[j] += beta[j];
      t += kGroup ? trial_[j] * trial_[j] : std::fabs(trial_[j]);
    }
    t = kGroup ? std::sqrt(t) : t + rest;
    if (!(t >= from)) return false;
    std::copy(trial_.begin(), trial_.end(), beta);
    return true;
  }

  void move(int k, double delta) {
    if (delta == 0.0) return;
    if constexpr (kSparse)
      sparse_[0].move(k, delta, h_.data(), fit_.state, u_.data());
    else
      newton_move(b_.x_column(k), delta, h_.data(), fit_.state, u_.data(), n_);
  }

  void visit_group(int g) {
    if constexpr (kGroup) visit_block(g);
  }
  void visit_block(int g) {
    if (b_.first[g] > b_.last[g]) return;
    const int begin = b_.first[g] - 1, end = b_.last[g], m = end - begin;
    const double c = lambda_ * b_.group_factor(g);
    decltype(auto) rule = group_rule(rule_, b_, g, false);
    const double ridge = unit_ridge(rule_, b_, g, false);
    double* z = scratch_.z.data() + begin;
    double* beta = fit_.beta + begin;
    const bool zero = all_zero(beta, 0, m);
    dots(b_.x_column(begin), n_, m, u_.data(), z);
    double squares = 0.0;
    for (int j = 0; j < m; ++j) {
      z[j] /= dn_;
      squares += z[j] * z[j];
    }
    // Every weight a concave rule takes here lies at or above the floor its
    // range is stated for, where the zero radius is the floor's; the
    // lasso's takes none.
    if (zero && !(std::sqrt(squares) > rule.zero_radius(c, majorizer(cox::kWeightFloor)))) return;
    const double v = curvature(g, begin, end, ridge);
    if (!(v > 0.0)) return;
    before_.assign(beta, beta + m);
    bool flat = false;
    if constexpr (kConcave) flat = !zero && flat_step(g, m, c, 0.0, ridge, z, beta);
    if (!flat) {
      squares = 0.0;
      for (int j = 0; j < m; ++j) {
        z[j] += v * beta[j];
        squares += z[j] * z[j];
      }
      rule.group(z, beta, m, std::sqrt(squares), c, majorizer(v));
    }
    // The group's moves in one pass over eta and u: t = sum_j d_j x_j, then
    // eta -= t and u += h t.
    int moved = 0;
    for (int j = 0; j < m; ++j) {
      const double delta = before_[j] - beta[j];
      if (delta == 0.0) continue;
      moved_columns_[moved] = b_.x_column(begin + j);
      moved_deltas_[moved] = delta;
      ++moved;
    }
    if (moved == 1) {
      newton_move(moved_columns_[0], moved_deltas_[0], h_.data(), fit_.state, u_.data(), n_);
    } else if (moved > 1) {
      std::fill(total_.begin(), total_.end(), 0.0);
      axpys(moved_columns_.data(), moved_deltas_.data(), moved, total_.data(), n_);
      double* __restrict state = fit_.state;
      double* __restrict u = u_.data();
      const double* __restrict h = h_.data();
      const double* __restrict t = total_.data();
      for (int i = 0; i < n_; ++i) {
        state[i] -= t[i];
        u[i] += h[i] * t[i];
      }
    }
  }

  void visit_coefficient(int g, int k) {
    const int begin = b_.first[g] - 1, end = b_.last[g];
    const double level = lambda_ * b_.coordinate_factor(g);
    decltype(auto) rule = group_rule(rule_, b_, g, true);
    const double ridge = unit_ridge(rule_, b_, g, true);
    double score;
    if constexpr (kSparse)
      score = sparse_[0].score(k, u_.data()) / dn_;
    else
      score = dot(b_.x_column(k), u_.data(), n_) / dn_;
    // A concave rule's zero radius may shrink as its weight grows (SCAD's,
    // past the rest of its group): only the lasso's is read before it.
    if constexpr (!kConcave)
      if (fit_.beta[k] == 0.0 && !(std::fabs(score) > level)) return;
    const double v = curvature(k, k, k + 1, ridge);
    if (!(v > 0.0)) return;
    const double rest = Rule::uses_rest ? CoxModel::rest_of_group(fit_.beta, begin, end, k) : 0.0;
    const double before = fit_.beta[k];
    bool flat = false;
    if constexpr (kConcave)
      flat = before != 0.0 && flat_step(k, 1, level, rest, ridge, &score, fit_.beta + k);
    if (!flat) fit_.beta[k] = rule.coordinate(v * before + score, level, rest, majorizer(v));
    move(k, before - fit_.beta[k]);
  }

  void full_sweep() {
    for (int g = 0; g < b_.groups; ++g) {
      if constexpr (kGroup) {
        visit_group(g);
      } else {
        for (int k = b_.first[g] - 1; k < b_.last[g]; ++k) visit_coefficient(g, k);
      }
    }
  }

  void units_sweep(const std::vector<int>& units) {
    if constexpr (kGroup) {
      for (const int g : units) visit_group(g);
    } else {
      for (size_t i = 0; i + 1 < units.size(); i += 2) visit_coefficient(units[i], units[i + 1]);
    }
  }


  const Blocks& b_;
  FitView fit_;
  double lambda_;
  const Rule& rule_;
  StageScratch& scratch_;
  int n_;
  double dn_;
  // u the working residual, h the row weights of the outer point.
  std::vector<double> u_, h_;
  std::vector<double> curvature_, rowsum_, before_;
  std::vector<int> stamp_;
  int epoch_ = 0;  // counts the full sweeps' outer points
  // Concave rules: per unit, its block X_g'HX_g / n factored (from
  // block_start_[g]; a coefficient's at its index) and whether that
  // succeeded.
  std::vector<double> blocks_, trial_;
  std::vector<size_t> block_start_;
  std::vector<char> exact_;
  std::vector<CoxSparseWork> sparse_;  // one, over a sparse block
  // A group step's moved columns, their moves and their sum.
  std::vector<const double*> moved_columns_;
  std::vector<double> moved_deltas_, total_;
};

}  // namespace varkelt
