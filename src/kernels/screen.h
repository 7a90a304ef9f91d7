// Safe screening of coefficients that sit at zero. A zero group's score is
// X_g'r/n; since the last time it was computed, the residual has moved by at
// most `moved` (a running bound every model keeps), so the score can have
// moved by at most ||X_g||_2 * moved / n. When that bound, with allowances
// for rounding far above what the arithmetic can produce, proves the rule
// keeps the group at zero, its dot products are skipped: the outcome is the
// one the full computation gives, bit for bit.
#pragma once

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "kernels/blas.h"

namespace varkelt {

struct Blocks;

// True when the VARKELT_PLAIN environment variable asks for the plain
// computation: no screening and no skipped updates or recomputations. Used
// to prove that the shortcuts change no output.
inline bool plain_arithmetic() {
  const char* v = std::getenv("VARKELT_PLAIN");
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}

// Upper bounds on the norms of the working block's columns, of its groups
// (spectral norm) and of the unpenalized columns.
struct BlockNorms {
  std::vector<double> column, group, z;
  // With `gram`, a group's bound comes from its cross product (tight for
  // orthonormal groups); otherwise from the columns' norms (Frobenius).
  BlockNorms(const Blocks& b, bool gram);
};

// Per-slot records (a group, or a coefficient): the score norm last computed
// while the slot was at zero, and the model's movement total at that time.
class Screen {
 public:
  Screen(size_t slots, bool enabled)
      : enabled_(enabled), score_(enabled ? slots : 0), moved_at_(enabled ? slots : 0, kNone) {}

  bool enabled() const { return enabled_ && active_; }
  // A model may stop keeping the movement total for a while (when screening
  // would not pay); its records are then void and none is kept.
  void pause() {
    if (active_) reset();
    active_ = false;
  }
  void resume() { active_ = true; }
  // Records are tied to one model's movement total; a new stage starts over.
  void reset() { std::fill(moved_at_.begin(), moved_at_.end(), kNone); }

  void record(int slot, double score, double moved) {
    if (!enabled()) return;
    score_[slot] = score;
    moved_at_[slot] = moved;
  }
  bool has_record(int slot) const { return enabled() && moved_at_[slot] != kNone; }
  void forget(int slot) {
    if (enabled()) moved_at_[slot] = kNone;
  }

  // True when every score the slot can have now stays strictly inside
  // `radius`, below which the rule returns zero. `norm` bounds ||X_g||_2,
  // `residual` bounds the residual's norm now, `k` is the slot's width.
  bool stays_zero(int slot, double moved_now, double norm, double n, double residual, int k,
                  double radius) const {
    if (!has_record(slot)) return false;
    const double eps = DBL_EPSILON;
    const double last = score_[slot];
    const double drift = moved_now - moved_at_[slot];
    // Rounding of the two score computations compared: each component of
    // x'r/n is within eps * ||x|| * ||r|| (times the run length) of its
    // exact value, the norm within (k + 4) eps of its own.
    const double rounding =
        2.0 * (std::sqrt(static_cast<double>(k)) * 4.0 * eps * norm * (residual + drift) +
               (k + 4) * eps * last);
    const double bound = last + norm * drift / n * (1.0 + 1e-12) + rounding;
    return bound < radius * (1.0 - 1e-9);
  }

 private:
  static constexpr double kNone = -1.0;
  bool enabled_, active_ = true;
  std::vector<double> score_, moved_at_;
};

}  // namespace varkelt
