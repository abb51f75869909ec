#include "app/clustering_branch.h"

#include <gtest/gtest.h>

#include "clustering/em.h"
#include "clustering/kmeans.h"
#include "clustering/test_histograms.h"

namespace {

using Thresholds = std::vector<unsigned char>;

PassParameters Parameters(const char* Critere, int nbclasse, const char* nbclasseauto = "false") {
  PassParameters parameters;
  parameters.Critere = Critere;
  parameters.nbclasse = nbclasse;
  parameters.nbclasseauto = nbclasseauto;
  return parameters;
}

const std::vector<std::int64_t> kThreeLevels = SparseHistogram({{20, 40}, {90, 10}, {230, 25}});

TEST(ClusteringBranch, KMeansNeedsMoreOccupiedLevelsThanClasses) {
  EXPECT_EQ(ClusteringThresholds(kThreeLevels, Parameters("KMeans", 3)), std::nullopt);
  EXPECT_EQ(ClusteringThresholds(kThreeLevels, Parameters("KMeans", 4, "true")), std::nullopt);
  EXPECT_EQ(ClusteringThresholds(SparseHistogram({{7, 9}}), Parameters("KMeans", 1)), std::nullopt);
  EXPECT_EQ(ClusteringThresholds(kThreeLevels, Parameters("KMeans", 2)), Kmeans(kThreeLevels, 2, 2));
  EXPECT_EQ(ClusteringThresholds(kThreeLevels, Parameters("KMeans", 2))->size(), 1u);
}

TEST(ClusteringBranch, KMeansClassCountAndModeArguments) {
  const auto histogram = NoisyMultiPhaseHistogram(3, 5);
  EXPECT_EQ(ClusteringThresholds(histogram, Parameters("KMeans", 4, "true")), Kmeans(histogram, 4, 0));
  EXPECT_EQ(ClusteringThresholds(histogram, Parameters("KMeans", 4, "false")), Kmeans(histogram, 4, 4));
  EXPECT_EQ(ClusteringThresholds(histogram, Parameters("KMeans", 4, "True")), Kmeans(histogram, 4, 4));
  // Class counts without a candidate in automatic mode give no threshold.
  EXPECT_EQ(ClusteringThresholds(histogram, Parameters("KMeans", 1, "true")), Thresholds{});
  EXPECT_EQ(ClusteringThresholds(histogram, Parameters("KMeans", 0)), Thresholds{});
  // Negative counts pass the check and arrive as their low 8 bits.
  EXPECT_EQ(ClusteringThresholds(kThreeLevels, Parameters("KMeans", -1)), Kmeans(kThreeLevels, 255, 255));
  EXPECT_EQ(ClusteringThresholds(kThreeLevels, Parameters("KMeans", -1))->size(), 254u);
  EXPECT_EQ(ClusteringThresholds(kThreeLevels, Parameters("KMeans", -254)), Kmeans(kThreeLevels, 2, 2));
  EXPECT_EQ(ClusteringThresholds(kThreeLevels, Parameters("KMeans", -256)), Thresholds{});
}

TEST(ClusteringBranch, EMTakesTwoTo255Classes) {
  for (int nbclasse : {1, 0, -3, 256, 1000}) {
    EXPECT_EQ(ClusteringThresholds(kThreeLevels, Parameters("EM", nbclasse)), std::nullopt) << nbclasse;
    EXPECT_EQ(ClusteringThresholds(kThreeLevels, Parameters("EM", nbclasse, "true")), std::nullopt) << nbclasse;
  }
  EXPECT_EQ(ClusteringThresholds(kThreeLevels, Parameters("EM", 2)), EM(kThreeLevels, 2, 2));
  EXPECT_EQ(ClusteringThresholds(kThreeLevels, Parameters("EM", 255))->size(), 254u);
  EXPECT_EQ(ClusteringThresholds(kThreeLevels, Parameters("EM", 5, "true")), EM(kThreeLevels, 5, 0));
}

TEST(ClusteringBranch, OtherCriteriaGiveNoThreshold) {
  EXPECT_EQ(ClusteringThresholds(kThreeLevels, Parameters("kmeans", 2)), Thresholds{});
}

}  // namespace
