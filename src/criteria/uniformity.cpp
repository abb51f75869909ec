#include "criteria/uniformity.h"

#include <vector>

namespace {

// Boundaries of the classes: every threshold reduced to 8 bits in the given
// order, 0 in front unless already first, L - 1 (8 bits) at the end unless
// already last. Neither sorted nor deduplicated.
std::vector<int> UniformityBoundaries(std::span<const int> T1, int L) {
  std::vector<int> b;
  b.reserve(T1.size() + 2);
  for (int t : T1) b.push_back(t & 0xFF);
  if (b.front() != 0) b.insert(b.begin(), 0);
  if (b.back() != L - 1) b.push_back((L - 1) & 0xFF);
  return b;
}

}  // namespace

double Uniformite(CountHistogram _Histo, std::span<const int> T1) {
  const int L = static_cast<int>(_Histo.size());
  if (T1.empty() || L <= 2) return 0.0;
  const std::vector<int> b = UniformityBoundaries(T1, L);
  const int C = static_cast<int>(b.size()) - 1;

  int gmin = 255;
  for (int g = 0; g <= L - 2; ++g) {
    if (_Histo[g] != 0) {
      gmin = g;
      break;
    }
  }
  int gmax = 0;
  for (int g = L - 1; g >= 1; --g) {
    if (_Histo[g] != 0) {
      gmax = g;
      break;
    }
  }
  const double R = static_cast<double>(gmax - gmin);

  double N = 0.0;
  for (std::int64_t count : _Histo) N += static_cast<double>(count);
  // A class can reach above the histogram when it is shorter than 256
  // levels; such levels hold no count.
  auto p = [&](int g) { return g < L ? static_cast<double>(_Histo[g]) / N : 0.0; };

  double S = 0.0;
  for (int k = 0; k < C; ++k) {
    double w = 0.0;
    double m = 0.0;
    for (int g = b[k]; g < b[k + 1]; ++g) {
      const double pg = p(g);
      w += pg;
      m += pg * static_cast<double>(g);
    }
    const double mu = m / w;
    for (int g = b[k]; g < b[k + 1]; ++g) {
      const double d = static_cast<double>(g) - mu;
      S += d * d;
    }
  }
  return 1.0 - (S / ((R * N) * R)) * static_cast<double>(2 * (C - 1));
}

double Uniformite(CountHistogram im, std::span<const unsigned char> _seuil) {
  const std::vector<int> widened(_seuil.begin(), _seuil.end());
  return Uniformite(im, std::span<const int>(widened));
}
