#include "clustering/em.h"

#include <array>
#include <cmath>
#include <cstddef>

#include "clustering/automatic_class_count.h"
#include "clustering/em_support.h"

namespace {

// Keeps the sum of a density row above 0 so that its logarithm and the
// ratios of the update stay finite.
constexpr double kDensityEpsilon = 2.2204e-16;
constexpr double kMinimalGain = 0.0001;
constexpr double kWeightRaise = 0.001;
constexpr std::array<float, 5> kSmoothingKernel{1.0f, 2.0f, 3.0f, 2.0f, 1.0f};

double RowSum(const DensityTable& P, std::size_t i) {
  double sum = 0.0;
  for (double value : P.row(i)) sum += value;
  return sum + kDensityEpsilon;
}

double LogLikelihood(const DensityTable& P, std::span<const double> h) {
  double total = 0.0;
  for (std::size_t i = 0; i < P.rows; ++i) total += std::log(RowSum(P, i)) * h[i];
  return total;
}

// One update of every class from the densities P of the current parameters.
void UpdateModel(EMModel& model, const DensityTable& P, std::span<const double> h, std::span<const double> ind,
                 double floor) {
  const std::size_t N = ind.size();
  std::vector<double> ratio(N);
  for (std::size_t i = 0; i < N; ++i) ratio[i] = h[i] / RowSum(P, i);

  for (std::size_t k = 0; k < model.m.size(); ++k) {
    double weight = 0.0;
    for (std::size_t i = 0; i < N; ++i) weight += P(i, k) * ratio[i];
    double moment = 0.0;
    for (std::size_t i = 0; i < N; ++i) moment += (ind[i] + 1.0) * (P(i, k) * ratio[i]);
    const double mean = moment / weight;
    double spread = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
      const double d = (ind[i] + 1.0) - mean;
      spread += d * d * (P(i, k) * ratio[i]);
    }
    model.w[k] = weight;
    model.m[k] = mean;
    model.v[k] = spread / weight + floor;
  }

  double total = 0.0;
  for (double& w : model.w) {
    w += kWeightRaise;
    total += w;
  }
  for (double& w : model.w) w /= total;
}

}  // namespace

EMPoints EMPreparation(CountHistogram Histograme) {
  EMPoints points;
  std::vector<double> counts;
  for (std::size_t g = 0; g < Histograme.size(); ++g) {
    if (Histograme[g] == 0) continue;
    points.ind.push_back(static_cast<double>(g));
    counts.push_back(static_cast<double>(Histograme[g]));
  }
  if (counts.size() >= 4) counts = convolve1D(counts, kSmoothingKernel);
  double total = 0.0;
  for (double count : counts) total += count;
  points.h.resize(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) points.h[i] = counts[i] / total;
  return points;
}

double EMVarianceFloor(std::span<const double> ind) {
  double gaps = 0.0;
  for (std::size_t i = 1; i < ind.size(); ++i) gaps += ind[i] - ind[i - 1];
  const long long N = static_cast<long long>(ind.size());
  return gaps / static_cast<double>(1000 * N - 1000);
}

EMModel EMInitialModel(std::span<const double> ind, int K) {
  const int L = static_cast<int>(ind.back()) + 1;
  EMModel model;
  for (int k = 0; k < K; ++k) {
    model.m.push_back((static_cast<double>(k + 1) * static_cast<double>(L)) / static_cast<double>(K + 1));
    model.v.push_back(static_cast<double>(L));
    model.w.push_back(1.0 / static_cast<double>(K));
  }
  return model;
}

EMModel EMFit(std::span<const double> h, std::span<const double> ind, int K) {
  EMModel model = EMInitialModel(ind, K);
  const double floor = EMVarianceFloor(ind);

  // The table after an update is the table of the next iteration, so each
  // iteration tabulates the densities once. The log-likelihood is bounded
  // above (every variance stays at or above the floor, at least 0.001, and the
  // weights sum to 1), so gains of at least 0.0001 cannot go on forever.
  DensityTable P = distribution(model.m, model.v, model.w, ind);
  double before = LogLikelihood(P, h);
  for (;;) {
    UpdateModel(model, P, h, ind, floor);
    ++model.iterations;
    P = distribution(model.m, model.v, model.w, ind);
    const double after = LogLikelihood(P, h);
    const double gain = after - before;
    if (!(gain >= kMinimalGain)) return model;
    before = after;
  }
}

EMScan EMLabelling(const EMModel& model, int xmin, int xmax) {
  std::vector<double> levels;
  for (int g = xmin; g <= xmax; ++g) levels.push_back(static_cast<double>(g));
  const DensityTable D = distribution(model.m, model.v, model.w, levels);

  EMScan scan;
  std::vector<double> densities;
  for (std::size_t p = 0; p < D.rows; ++p) {
    const std::span<const double> row = D.row(p);
    const int best = static_cast<int>(findind(row));
    densities.assign(row.begin(), row.end());
    densities[best] = -1.0;
    scan.label.push_back(best);
    scan.secondBest.push_back(static_cast<int>(findind(densities)));
  }
  return scan;
}

void EMRepairLabels(std::vector<int>& label, const std::vector<int>& secondBest, int K) {
  const std::size_t S = label.size();
  if (S == 0) return;

  std::size_t p = 1;
  if (label[0] != 0) {
    const int leading = label[0];
    p = 0;
    while (p < S && label[p] == leading) label[p++] = 0;
  }

  while (p < S) {
    const int current = label[p];
    const int previous = label[p - 1];
    if (current <= previous + 1 && current >= previous) {
      ++p;
      continue;
    }
    std::size_t end = p;
    while (end < S && label[end] == current) ++end;
    for (; p < end; ++p) label[p] = secondBest[p];
  }

  const int trailing = label[S - 1];
  if (trailing == K - 1) return;
  const std::size_t lowest = S >= 2 ? 1 : 0;
  for (std::size_t q = S; q-- > lowest && label[q] == trailing;) label[q] = K - 1;
}

std::vector<unsigned char> EMStepThresholds(const std::vector<int>& label, int xmin, int K) {
  std::vector<unsigned char> thresholds(K > 1 ? K - 1 : 0, 0);
  std::size_t found = 0;
  for (std::size_t p = 0; p + 1 < label.size() && found < thresholds.size(); ++p) {
    if (label[p] < label[p + 1]) thresholds[found++] = static_cast<unsigned char>(xmin + static_cast<int>(p) + 1);
  }
  return thresholds;
}

std::vector<unsigned char> EMPr(std::span<const double> h, std::span<const double> ind, unsigned char nbr_classe) {
  const int K = nbr_classe;
  // A single level has no step whatever the fit gives.
  if (ind.size() < 2) return std::vector<unsigned char>(K > 1 ? K - 1 : 0, 0);
  const int xmin = static_cast<int>(ind.front());
  const int xmax = static_cast<int>(ind.back());
  EMScan scan = EMLabelling(EMFit(h, ind, K), xmin, xmax);
  EMRepairLabels(scan.label, scan.secondBest, K);
  return EMStepThresholds(scan.label, xmin, K);
}

std::vector<unsigned char> EM(CountHistogram Histograme, std::span<const double> h, std::span<const double> ind,
                              unsigned char nbr_classe, unsigned char option) {
  if (option != 0) return EMPr(h, ind, option);
  return MostUniformThresholds(Histograme, nbr_classe, [&](int K) {
    return EMPr(h, ind, static_cast<unsigned char>(K));
  });
}

std::vector<unsigned char> EM(CountHistogram Histograme, unsigned char nbr_classes, unsigned char option) {
  const EMPoints points = EMPreparation(Histograme);
  return EM(Histograme, points.h, points.ind, nbr_classes, option);
}
