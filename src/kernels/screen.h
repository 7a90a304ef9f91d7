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
    if (epochs_.empty() || snapshot_.size() != rows) {
      clear_epochs();
      snapshot_.assign(r, r + rows);
      anchor_.assign(r, r + rows);
      epochs_.push_back(Epoch{moved, 0.0, 0.0, 0.0});
      return;
    }
    Epoch& last_epoch = epochs_.back();
    if (moved == last_epoch.moved && (!anchor || last_epoch.from_anchor == 0.0)) return;
    double last = 0.0, held = 0.0;
    for (size_t i = 0; i < rows; ++i) {
      const double d = r[i] - snapshot_[i], e = r[i] - anchor_[i];
      last += d * d;
      held += e * e;
    }
    const double step = up(last, rows), away = up(held, rows);
    // Running sums rounded up past the rounding of each addition.
    const double net = (last_epoch.net + step) * (1.0 + 2 * DBL_EPSILON);
    last_epoch.next_moved = moved;
    last_epoch.next_net = net;
    std::copy(r, r + rows, snapshot_.begin());
    double from_anchor = away;
    if (anchor) {
      chain_ = (chain_ + away) * (1.0 + 2 * DBL_EPSILON);
      std::copy(r, r + rows, anchor_.begin());
      from_anchor = 0.0;
    }
    epochs_.push_back(Epoch{moved, net, from_anchor, chain_});
    if (epochs_.size() > 2 * score_.size() + 64) compact();
  }

  void record(int slot, double score, double moved) {
    if (!enabled()) return;
    score_[slot] = score;
    moved_at_[slot] = moved;
    epoch_at_[slot] = static_cast<int>(epochs_.size()) - 1;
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
    const int now = static_cast<int>(epochs_.size()) - 1;
    if (a < 0 || a >= now) return total;
    const Epoch& then = epochs_[a];
    const Epoch& current = epochs_[now];
    const double since = moved_now - current.moved;
    const double chained = (then.next_moved - at) + (current.net - then.next_net) + since;
    const double anchored = (at - then.moved) + then.from_anchor + (current.chain - then.chain) +
                            current.from_anchor + since;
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
    epochs_.clear();
    chain_ = 0.0;
  }

  // Only the epochs some record was made in, and the current one, are ever
  // read again: the others are dropped, so that a chain of many stages (and
  // every copy of its scratch) keeps at most about two per slot. The kept
  // epochs hold the same numbers, so every bound is the same.
  void compact() {
    const size_t count = epochs_.size();
    std::vector<int> index(count, -1);
    for (size_t slot = 0; slot < epoch_at_.size(); ++slot)
      if (moved_at_[slot] != kNone && epoch_at_[slot] >= 0) index[epoch_at_[slot]] = 0;
    index[count - 1] = 0;
    size_t kept = 0;
    for (size_t j = 0; j < count; ++j) {
      if (index[j] < 0) continue;
      epochs_[kept] = epochs_[j];
      index[j] = static_cast<int>(kept++);
    }
    epochs_.resize(kept);
    for (size_t slot = 0; slot < epoch_at_.size(); ++slot)
      epoch_at_[slot] = moved_at_[slot] != kNone && epoch_at_[slot] >= 0 ? index[epoch_at_[slot]] : -1;
  }

  static constexpr double kNone = -1.0;
  bool enabled_, active_ = true;
  std::vector<double> score_, moved_at_;
  std::vector<int> epoch_at_;
  // An epoch: the movement total at its start, the net change before it,
  // the distance of its snapshot from its anchor and the sum of the
  // distances between anchors before its anchor; once the next epoch
  // starts, that one's movement total and net change.
  struct Epoch {
    double moved, net, from_anchor, chain;
    double next_moved = 0.0, next_net = 0.0;
  };
  // The residual at the last boundary and at the last anchor, the epochs
  // in order, and the anchors' running sum.
  std::vector<double> snapshot_, anchor_;
  std::vector<Epoch> epochs_;
  double chain_ = 0.0;
};

}  // namespace varkelt
