// Safe screening of coefficients that sit at zero. A zero group's score is
// X_g'r/n; since the last time it was computed, the residual has moved by at
// most `moved` (a running bound every model keeps; tighter, for a model
// that marks epochs, from the residual's net change: Screen below), so the
// score can have moved by at most ||X_g||_2 * moved / n. When that bound,
// with allowances for rounding far above what the arithmetic can produce,
// proves the rule keeps the group at zero, its dot products are skipped:
// the outcome is the one the full computation gives, bit for bit.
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
//
// A model that can show its residual (the vector whose products with the
// columns form the scores) also marks epochs. At each boundary the residual
// is kept as the epoch's snapshot S_j, with two exact distances (rounded
// up): to the last snapshot, summed into a running total `net`, and to the
// epoch's anchor P, the snapshot at the last boundary that was asked to be
// one (the start of a full sweep); the distances between consecutive anchors
// are summed likewise. A slot recorded in epoch a has since seen its
// residual move by at most each of, by the triangle inequality:
//   the movement total since the record;
//   (moved from the record to the end of epoch a) + (net from there to the
//   current epoch's snapshot) + (moved since);
//   (moved from S_a to the record) + |S_a - P_a| + (anchor distances from
//   P_a to the current anchor) + |current snapshot - current anchor| +
//   (moved since).
// The bound takes the smallest. An order of updates that cycles a few units
// many times between sweeps over all of them moves the residual a lot in
// sum and little in net, and moves of different units within one sweep add
// up to much less in net than in sum, so that the last forms stay close to
// the actual change.
class Screen {
 public:
  Screen(size_t slots, bool enabled)
      : enabled_(enabled), score_(enabled ? slots : 0), moved_at_(enabled ? slots : 0, kNone),
        epoch_at_(enabled ? slots : 0, -1) {}

  bool enabled() const { return enabled_ && active_; }
  // A model may stop keeping the movement total for a while (when screening
  // would not pay); its records are then void and none is kept, nor any
  // epoch.
  void pause() {
    if (active_) {
      reset();
      clear_epochs();
    }
    active_ = false;
  }
  void resume() { active_ = true; }
  // Records are tied to one model's movement total; a new stage starts over.
  void reset() { std::fill(moved_at_.begin(), moved_at_.end(), kNone); }

  // An epoch boundary: `r` is the model's residual now (n entries) and
  // `moved` its movement total; with `anchor`, the residual becomes the
  // anchor too. Nothing happens when nothing moved since the last boundary
  // and no anchor is asked for.
  void boundary(const double* r, int n, double moved, bool anchor) {
    if (!enabled()) return;
    const size_t rows = static_cast<size_t>(std::max(n, 0));
    if (epoch_moved_.empty() || snapshot_.size() != rows) {
      clear_epochs();
      snapshot_.assign(r, r + rows);
      anchor_.assign(r, r + rows);
      epoch_moved_.push_back(moved);
      net_.push_back(0.0);
      from_anchor_.push_back(0.0);
      anchor_of_.push_back(0);
      chain_.push_back(0.0);
      return;
    }
    if (moved == epoch_moved_.back() && (!anchor || from_anchor_.back() == 0.0)) return;
    double last = 0.0, held = 0.0;
    for (size_t i = 0; i < rows; ++i) {
      const double d = r[i] - snapshot_[i], e = r[i] - anchor_[i];
      last += d * d;
      held += e * e;
    }
    const double step = up(last, rows), away = up(held, rows);
    // Running sums rounded up past the rounding of each addition.
    net_.push_back((net_.back() + step) * (1.0 + 2 * DBL_EPSILON));
    epoch_moved_.push_back(moved);
    std::copy(r, r + rows, snapshot_.begin());
    if (anchor) {
      chain_.push_back((chain_.back() + away) * (1.0 + 2 * DBL_EPSILON));
      std::copy(r, r + rows, anchor_.begin());
      from_anchor_.push_back(0.0);
    } else {
      from_anchor_.push_back(away);
    }
    anchor_of_.push_back(static_cast<int>(chain_.size()) - 1);
  }

  void record(int slot, double score, double moved) {
    if (!enabled()) return;
    score_[slot] = score;
    moved_at_[slot] = moved;
    epoch_at_[slot] = static_cast<int>(epoch_moved_.size()) - 1;
  }
  bool has_record(int slot) const { return enabled() && moved_at_[slot] != kNone; }
  void forget(int slot) {
    if (enabled()) moved_at_[slot] = kNone;
  }

  // A bound on how far the residual has moved since the slot's record.
  double drift(int slot, double moved_now) const {
    const double at = moved_at_[slot];
    const double total = moved_now - at;
    const int a = epoch_at_[slot];
    const int now = static_cast<int>(epoch_moved_.size()) - 1;
    if (a < 0 || a >= now) return total;
    const double since = moved_now - epoch_moved_[now];
    const double chained = (epoch_moved_[a + 1] - at) + (net_[now] - net_[a + 1]) + since;
    const double anchored = (at - epoch_moved_[a]) + from_anchor_[a] +
                            (chain_[anchor_of_[now]] - chain_[anchor_of_[a]]) + from_anchor_[now] +
                            since;
    return std::min(total, std::min(chained, anchored));
  }

  // True when every score the slot can have now stays strictly inside
  // `radius`, below which the rule returns zero. `norm` bounds ||X_g||_2,
  // `residual` bounds the residual's norm now, `k` is the slot's width.
  bool stays_zero(int slot, double moved_now, double norm, double n, double residual, int k,
                  double radius) const {
    if (!has_record(slot)) return false;
    const double eps = DBL_EPSILON;
    const double last = score_[slot];
    const double drift = this->drift(slot, moved_now);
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
  // sqrt of a sum of n squares, rounded up past any rounding of the sum.
  static double up(double squares, size_t n) {
    const double pad = 1.0 + (static_cast<double>(n) + 8) * DBL_EPSILON;
    const double v = std::sqrt(squares * pad) * pad;
    return std::isnan(v) ? HUGE_VAL : v;
  }

  void clear_epochs() {
    std::fill(epoch_at_.begin(), epoch_at_.end(), -1);
    snapshot_.clear();
    anchor_.clear();
    epoch_moved_.clear();
    net_.clear();
    from_anchor_.clear();
    anchor_of_.clear();
    chain_.clear();
  }

  static constexpr double kNone = -1.0;
  bool enabled_, active_ = true;
  std::vector<double> score_, moved_at_;
  std::vector<int> epoch_at_;
  // The residual at the last boundary and at the last anchor; per epoch,
  // the movement total at its start, the net change before it, the distance
  // of its snapshot from its anchor and the anchor's index; per anchor, the
  // sum of the distances between anchors before it.
  std::vector<double> snapshot_, anchor_, epoch_moved_, net_, from_anchor_;
  std::vector<int> anchor_of_;
  std::vector<double> chain_;
};

}  // namespace varkelt
