#include "criteria/recursive_dichotomy.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/histogram_samples.h"
#include "support/literal_criteria.h"

namespace {

std::vector<int> Rec(const samples::Counts& counts, int nivdec) {
  return HistoSegRec(&literal::MVI, CountHistogram(counts), nivdec);
}

// Splits every slice at its middle.
int MidCriterion(CountHistogram histo) { return static_cast<int>(histo.size()) / 2; }

}  // namespace

TEST(HistoSegRec, WorkedExamples) {
  struct Case {
    const char* name;
    samples::Counts histo;
    int nivdec;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"flat 1", samples::Flat(), 1, {128}},
      {"flat 2", samples::Flat(), 2, {64, 128, 192}},
      {"flat 3", samples::Flat(), 3, {32, 64, 96, 128, 160, 192, 224}},
      {"flat 0", samples::Flat(), 0, {128}},
      {"flat -2", samples::Flat(), -2, {128}},
      {"clusters 1", samples::ThreeClusters(), 1, {42}},
      {"clusters 2", samples::ThreeClusters(), 2, {41, 42, 123}},
      {"clusters 3", samples::ThreeClusters(), 3, {40, 41, 41, 42, 121, 123, 201}},
      {"zeros 1", samples::Counts(256, 0), 1, {0}},
      {"zeros 2", samples::Counts(256, 0), 2, {0, 0, 0}},
      {"zeros 3", samples::Counts(256, 0), 3, {0, 0, 0, 0, 0, 0, 0}},
      {"empty 2", samples::Counts(), 2, {0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Rec(c.histo, c.nivdec), c.expected) << c.name;
}

TEST(HistoSegRec, PreOrderIsSortedAndDepthDoesNotOverflow) {
  std::vector<int> res;
  const samples::Counts flat = samples::Flat(16);
  // Own threshold, then the lower half's, then the upper half's.
  EXPECT_FALSE(_HistoSegRec(&MidCriterion, CountHistogram(flat), res, 2, 100));
  EXPECT_EQ(res, (std::vector<int>{108, 104, 112}));
  res.clear();
  EXPECT_TRUE(_HistoSegRec(&MidCriterion, CountHistogram(flat), res, std::numeric_limits<int>::min(), 0));
  EXPECT_EQ(res, (std::vector<int>{8}));
  EXPECT_EQ(HistoSegRec(&MidCriterion, CountHistogram(flat), 3), (std::vector<int>{2, 4, 6, 8, 10, 12, 14}));
}
