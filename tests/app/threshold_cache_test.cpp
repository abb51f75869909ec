// Threshold lists kept between passes: what is kept, what is computed again,
// and a worker whose passes take kept lists printing and writing exactly what
// a fresh worker does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/threshold_cache.h"
#include "support/worker_run.h"

namespace {

ThresholdKey Key(std::int64_t first_count, const std::string& Critere, int nbclasse) {
  PassParameters parameters;
  parameters.Critere = Critere;
  parameters.nbclasse = nbclasse;
  std::vector<std::int64_t> histogram(256, 1);
  histogram[0] = first_count;
  return MakeThresholdKey(histogram, parameters);
}

// Counts the computations it stands for.
struct Search {
  int runs = 0;
  ThresholdOutcome answer;
  std::function<ThresholdOutcome()> operator()() {
    return [this] {
      ++runs;
      return answer;
    };
  }
};

TEST(ThresholdCache, KeepsListsAndRefusalsPerKey) {
  struct Case {
    const char* name;
    ThresholdKey other;
  };
  const ThresholdKey key = Key(5, "EM", 4);
  ThresholdKey other_type = key;
  other_type.type = "classique";
  ThresholdKey other_mode = key;
  other_mode.nbclasseauto = "true";
  const Case cases[] = {{"histogram", Key(6, "EM", 4)},
                        {"criterion", Key(5, "KMeans", 4)},
                        {"class count", Key(5, "EM", 5)},
                        {"type", other_type},
                        {"automatic mode", other_mode}};
  for (const ThresholdOutcome& answer : {ThresholdOutcome(std::vector<int>{3, 90}), ThresholdOutcome()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ThresholdCache cache;
      Search search{0, answer};
      EXPECT_EQ(CachedThresholds(cache, key, search()), answer);
      EXPECT_EQ(CachedThresholds(cache, key, search()), answer);
      EXPECT_EQ(search.runs, 1);
      Search changed{0, std::vector<int>{7}};
      EXPECT_EQ(CachedThresholds(cache, c.other, changed()), changed.answer);
      EXPECT_EQ(changed.runs, 1);
      EXPECT_EQ(CachedThresholds(cache, key, search()), answer);
      EXPECT_EQ(search.runs, 1);
    }
  }
}

TEST(ThresholdCache, DropsTheLeastRecentlyUsedList) {
  ThresholdCache cache;
  cache.capacity = 3;
  Search search{0, std::vector<int>{1}};
  for (int k = 0; k < 3; ++k) CachedThresholds(cache, Key(k, "EM", 3), search());
  CachedThresholds(cache, Key(0, "EM", 3), search());  // 0 is now the most recent
  CachedThresholds(cache, Key(3, "EM", 3), search());  // drops 1
  EXPECT_EQ(search.runs, 4);
  for (int k : {0, 2, 3}) CachedThresholds(cache, Key(k, "EM", 3), search());
  EXPECT_EQ(search.runs, 4);
  CachedThresholds(cache, Key(1, "EM", 3), search());
  EXPECT_EQ(search.runs, 5);
  EXPECT_EQ(cache.entries.size(), 3u);
}

// A 9 x 7 x 5 volume over many grey levels.
std::vector<unsigned char> Voxels() {
  std::vector<unsigned char> voxels(9 * 7 * 5);
  for (std::size_t i = 0; i < voxels.size(); ++i) voxels[i] = static_cast<unsigned char>((i * 37 + i / 11) % 200);
  return voxels;
}

ParameterList Parameters(const WorkerRun& run, ParameterList criterion, int plane, bool execute) {
  ParameterList parameters = {{"IN", run.path("in.f3dt")},
                              {"OUT", run.path("out.f3dt")},
                              {"OUTPREV", run.path("preview.f2dt")},
                              {"Axe3D", "0"},
                              {"Plan3D", std::to_string(plane)},
                              {"procExecute", execute ? "true" : "false"}};
  parameters.insert(parameters.end(), criterion.begin(), criterion.end());
  return parameters;
}

// The four lines of a computed criterion's pass, and the files after it.
struct PassResult {
  std::vector<std::string> lines;
  std::string preview;
  std::string volume;
};

PassResult ReadPass(WorkerRun& run, bool execute) {
  PassResult result;
  for (int k = 0; k < (execute ? 6 : 4); ++k) result.lines.push_back(run.next_line().value_or("(no line)"));
  if (execute) {
    EXPECT_EQ(run.wait_exit(), 0);
  }
  result.preview = ReadTextFile(run.path("preview.f2dt"));
  result.volume = ReadTextFile(run.path("out.f3dt"));
  return result;
}

TEST(ThresholdCache, PassesWithKeptListsPrintAndWriteLikeAFreshWorker) {
  const ParameterList em = {{"Critere", "EM"}, {"nbclasse", "5"}, {"nbclasseauto", "true"}};
  const ParameterList mvi = {{"Critere", "MVI"}, {"type", "classique"}, {"nbclasse", "4"}};
  struct Step {
    ParameterList criterion;
    int plane;
    bool execute;
  };
  const Step steps[] = {{em, 0, false}, {mvi, 1, false}, {em, 2, false}, {mvi, 3, false}, {em, 4, true}};

  WorkerRun watching;
  WriteF3DTFile(watching.path("in.f3dt"), 9, 7, 5, Voxels());
  watching.write_parameters(Parameters(watching, steps[0].criterion, steps[0].plane, steps[0].execute));
  watching.start();
  ASSERT_TRUE(watching.expect_lines({"Load volume image.", "Segmentation."}));
  for (std::size_t k = 0; k < std::size(steps); ++k) {
    const Step& step = steps[k];
    SCOPED_TRACE("step " + std::to_string(k));
    if (k > 0) {
      watching.write_parameters(Parameters(watching, step.criterion, step.plane, step.execute));
      const auto path = watching.parameter_path;
      std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(10 * k));
    }
    const PassResult kept = ReadPass(watching, step.execute);

    WorkerRun fresh;
    WriteF3DTFile(fresh.path("in.f3dt"), 9, 7, 5, Voxels());
    fresh.write_parameters(Parameters(fresh, step.criterion, step.plane, step.execute));
    fresh.start();
    ASSERT_TRUE(fresh.expect_lines({"Load volume image.", "Segmentation."}));
    const PassResult computed = ReadPass(fresh, step.execute);
    EXPECT_EQ(kept.lines, computed.lines);
    EXPECT_EQ(kept.preview, computed.preview);
    EXPECT_EQ(kept.volume, computed.volume);
  }
}

}  // namespace
