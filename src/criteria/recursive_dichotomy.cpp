#include "criteria/recursive_dichotomy.h"

#include <algorithm>

std::vector<int> HistoSegRec(CountThresholdCriterion sh, CountHistogram histo, int nivdec) {
  std::vector<int> res;
  _HistoSegRec(sh, histo, res, nivdec, 0);
  std::sort(res.begin(), res.end());
  return res;
}

bool _HistoSegRec(CountThresholdCriterion sh, CountHistogram histo, std::vector<int>& res, int nivdec,
                  int decalage) {
  const int t = sh(histo);
  res.push_back(t + decalage);
  // Stops once the depth left after this level is 0 or less (without
  // decrementing the smallest int).
  if (nivdec <= 1) return true;
  // The threshold begins the upper slice; a criterion answering outside the
  // slice would split it at its end.
  const std::size_t split = static_cast<std::size_t>(std::clamp<std::int64_t>(t, 0, std::ssize(histo)));
  _HistoSegRec(sh, histo.first(split), res, nivdec - 1, decalage);
  _HistoSegRec(sh, histo.subspan(split), res, nivdec - 1, decalage + static_cast<int>(split));
  return false;
}
