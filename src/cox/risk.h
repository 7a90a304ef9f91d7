// The risk sets of a Cox fit and the arithmetic of its partial likelihood:
// the rows in time order, their tie groups, and from a linear predictor the
// loss, its gradient's means and the excess of the loss over its tangent
// along a move, for Breslow's and Efron's handling of tied event times.
//
// The response reaches the library as one code per row, 2 r + s: r the rank
// of the row's time among the distinct times (0 the earliest), s its status
// (1 an event, 0 censored). A row of time t is at risk at every event time
// up to t; rows of equal rank are one tie group. Every sum runs over the
// rows in the same order (time, then row), so results do not depend on how
// the caller ordered the rows beyond that.
//
// With row weights w (the fit's, summing to n) and u_j = w_j e^eta_j, a tie
// group g with events D_g, d_g of them of weight W_g, and risk sum S_g (the
// sum of u over the rows of rank at least g's) adds to n times the loss
//   Breslow: W_g log S_g - sum_{D_g} w eta
//   Efron:   (W_g / d_g) sum_{l < d_g} log(S_g - (l / d_g) E_g) - sum_{D_g} w eta,
// E_g the sum of u over D_g. Each log term is c log(sum_j a_j u_j) with
// a_j >= 0, whose Hessian diag(p) - p p' (p_j = a_j u_j / S) lies below
// diag(p): the loss's curvature along a column is at most
// (1/n) sum_j w_j mu_j x_j^2, mu_j = e^eta_j times the sum of the terms'
// c a_j / S, the mean that takes the Poisson model's place. Every
// exponential is taken against the largest eta (the loss is unchanged by a
// constant shift of eta), so no risk sum overflows.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "poisson/model.h"

namespace varkelt {

class RiskSets {
 public:
  RiskSets() = default;
  RiskSets(const double* code, const double* weight, int n, bool efron) { build(code, weight, n, efron); }

  void build(const double* code, const double* weight, int n, bool efron) {
    n_ = std::max(n, 0);
    efron_ = efron;
    order_.resize(static_cast<size_t>(n_));
    for (int i = 0; i < n_; ++i) order_[i] = i;
    auto rank = [code](int i) { return std::floor(code[i] / 2.0); };
    std::stable_sort(order_.begin(), order_.end(),
                     [&](int a, int b) { return rank(a) < rank(b); });
    first_.clear();
    deaths_.clear();
    event_weight_.clear();
    event_.assign(static_cast<size_t>(n_), 0);
    events_ = 0;
    for (int s = 0; s < n_; ++s) {
      const int i = order_[s];
      if (s == 0 || rank(i) != rank(order_[s - 1])) {
        first_.push_back(s);
        deaths_.push_back(0);
        event_weight_.push_back(0.0);
      }
      if (code[i] - 2.0 * rank(i) > 0.5) {
        event_[i] = 1;
        ++deaths_.back();
        event_weight_.back() += weight != nullptr ? weight[i] : 1.0;
        ++events_;
      }
    }
    first_.push_back(n_);
    weight_ = weight;
    sorted_weight_.resize(static_cast<size_t>(n_));
    sorted_event_.resize(static_cast<size_t>(n_));
    for (int s = 0; s < n_; ++s) {
      sorted_weight_[s] = weight != nullptr ? weight[order_[s]] : 1.0;
      sorted_event_[s] = event_[order_[s]];
    }
    const size_t groups = deaths_.size();
    sum_.resize(groups);
    tied_.resize(groups);
    h_all_.resize(groups);
    h_own_.resize(groups);
    shifted_.resize(static_cast<size_t>(n_));
    exponent_.resize(static_cast<size_t>(n_));
  }

  int events() const { return events_; }
  bool event(int i) const { return event_[i] != 0; }
  // The weighted events' saturated log partial likelihood, -sum_g W_g log W_g.
  double saturated() const {
    double sum = 0.0;
    for (double w : event_weight_)
      if (w > 0.0) sum -= w * std::log(w);
    return sum;
  }

  // n times the loss at eta (the negative log partial likelihood).
  double loss(const double* eta) {
    const double top = sums(eta);
    double total = 0.0;
    const int groups = static_cast<int>(deaths_.size());
    for (int g = 0; g < groups; ++g) {
      const int d = deaths_[g];
      if (d == 0) continue;
      const double c = event_weight_[g];
      if (!efron_ || d == 1) {
        total += c * std::log(sum_[g]);
      } else {
        double part = 0.0;
        for (int l = 0; l < d; ++l) part += std::log(sum_[g] - (static_cast<double>(l) / d) * tied_[g]);
        total += (c / d) * part;
      }
    }
    for (int i = 0; i < n_; ++i)
      if (event_[i]) total += (weight_ != nullptr ? weight_[i] : 1.0) * (top - eta[i]);
    return total;
  }

  // mu_j (head of this file) for every row, from eta; with `diagonal`, the
  // diagonal of the Hessian of n times the loss in eta, per unit of row
  // weight: mu_j less w_j e^(2 eta_j) times the sum of the terms'
  // c a_j^2 / S^2 (at least 0).
  void means(const double* eta, double* mu, double* diagonal = nullptr) {
    sums(eta);
    const int groups = static_cast<int>(deaths_.size());
    if (diagonal != nullptr) {
      q_all_.resize(static_cast<size_t>(groups));
      q_own_.resize(static_cast<size_t>(groups));
    }
    for (int g = 0; g < groups; ++g) {
      const int d = deaths_[g];
      const double c = event_weight_[g];
      double q_all = 0.0, q_own = 0.0;
      if (d == 0) {
        h_all_[g] = h_own_[g] = 0.0;
      } else if (!efron_ || d == 1) {
        h_all_[g] = h_own_[g] = c / sum_[g];
        q_all = q_own = h_all_[g] / sum_[g];
      } else {
        double all = 0.0, own = 0.0;
        for (int l = 0; l < d; ++l) {
          const double f = static_cast<double>(l) / d;
          const double inverse = 1.0 / (sum_[g] - f * tied_[g]);
          all += inverse;
          own += (1.0 - f) * inverse;
          q_all += inverse * inverse;
          q_own += (1.0 - f) * (1.0 - f) * inverse * inverse;
        }
        h_all_[g] = (c / d) * all;
        h_own_[g] = (c / d) * own;
        q_all *= c / d;
        q_own *= c / d;
      }
      if (diagonal != nullptr) {
        q_all_[g] = q_all;
        q_own_[g] = q_own;
      }
    }
    double cumulative = 0.0, squares = 0.0;
    for (int g = 0; g < groups; ++g) {
      cumulative += h_all_[g];
      if (diagonal != nullptr) squares += q_all_[g];
      for (int s = first_[g]; s < first_[g + 1]; ++s) {
        const double h = sorted_event_[s] ? cumulative - (h_all_[g] - h_own_[g]) : cumulative;
        const int i = order_[s];
        mu[i] = shifted_[s] * h;
        if (diagonal != nullptr) {
          const double q = sorted_event_[s] ? squares - (q_all_[g] - q_own_[g]) : squares;
          const double e = shifted_[s];
          diagonal[i] = std::max(mu[i] - sorted_weight_[s] * (e * e) * q, 0.0);
        }
      }
    }
    // The shift cancels: mu = e^(eta - top) times sums of e^-top-scaled
    // inverses.
  }

  // n times the loss's excess over its tangent at eta along the move d of
  // eta, sum_t c_t (log(1 + A_t) - B_t) over the log terms, with
  // A_t = sum a u (e^d - 1) / S_t and B_t = sum a u d / S_t, formed as
  // (log1p(A) - A) + (A - B) so that a small move does not cancel.
  double excess(const double* eta, const double* d) {
    sums(eta);
    grow_.resize(static_cast<size_t>(n_));
    curve_.resize(static_cast<size_t>(n_));
    for (int i = 0; i < n_; ++i) {  // by position
      const double u = sorted_weight_[i] * shifted_[i];
      const double di = d[order_[i]];
      const double e = std::expm1(di);
      const double c = std::fabs(di) < 1e-3 ? di * di * (0.5 + di * (1.0 / 6 + di * (1.0 / 24 + di / 120)))
                                            : e - di;
      grow_[i] = u * e;
      curve_[i] = u * c;
    }
    const int groups = static_cast<int>(deaths_.size());
    double total = 0.0, risk_grow = 0.0, risk_curve = 0.0;
    for (int g = groups - 1; g >= 0; --g) {
      double tied_grow = 0.0, tied_curve = 0.0;
      for (int s = first_[g]; s < first_[g + 1]; ++s) {
        risk_grow += grow_[s];
        risk_curve += curve_[s];
        if (sorted_event_[s]) {
          tied_grow += grow_[s];
          tied_curve += curve_[s];
        }
      }
      const int dg = deaths_[g];
      if (dg == 0) continue;
      const double c = event_weight_[g];
      if (!efron_ || dg == 1) {
        total += c * term(risk_grow / sum_[g], risk_curve / sum_[g]);
      } else {
        double part = 0.0;
        for (int l = 0; l < dg; ++l) {
          const double f = static_cast<double>(l) / dg;
          const double s = sum_[g] - f * tied_[g];
          part += term((risk_grow - f * tied_grow) / s, (risk_curve - f * tied_curve) / s);
        }
        total += (c / dg) * part;
      }
    }
    return total;
  }

 private:
  // log1p(a) - a + gap, gap = a - b >= 0.
  static double term(double a, double gap) {
    const double rest = std::fabs(a) < 1e-3 ? a * a * (-0.5 + a * (1.0 / 3 - a * (0.25 - a / 5)))
                                            : std::log1p(a) - a;
    return rest + gap;
  }

  // e^(eta - top) by position in time order, the risk sums S_g and the
  // events' sums E_g of w e^(eta - top); returns top, the largest eta.
  double sums(const double* eta) {
    double top = -HUGE_VAL;
    for (int i = 0; i < n_; ++i) top = std::max(top, eta[i]);
    if (!std::isfinite(top)) top = 0.0;
    // The exponentials by the lane code of the Poisson model's counts
    // (poisson/model.h), the same on every thread.
    for (int s = 0; s < n_; ++s) exponent_[s] = eta[order_[s]] - top;
    fitted_counts(exponent_.data(), shifted_.data(), n_);
    const int groups = static_cast<int>(deaths_.size());
    double risk = 0.0;
    for (int g = groups - 1; g >= 0; --g) {
      double tied = 0.0;
      for (int s = first_[g]; s < first_[g + 1]; ++s) {
        const double u = sorted_weight_[s] * shifted_[s];
        risk += u;
        if (sorted_event_[s]) tied += u;
      }
      sum_[g] = risk;
      tied_[g] = tied;
    }
    return top;
  }

  int n_ = 0, events_ = 0;
  bool efron_ = false;
  const double* weight_ = nullptr;
  std::vector<int> order_, first_, deaths_;
  std::vector<char> event_, sorted_event_;  // by row; by position
  std::vector<double> sorted_weight_;
  std::vector<double> event_weight_, sum_, tied_, h_all_, h_own_, shifted_, exponent_, grow_, curve_;
  std::vector<double> q_all_, q_own_;  // the diagonal's sums, per tie group
};

}  // namespace varkelt
