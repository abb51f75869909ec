// The parameter document on any bytes: parsing, every pass parameter read,
// and the criterion it names run on a small fixed volume and its histogram,
// up to the mapped preview. Properties: a parameter reads as the "Value" of
// the first element of its name; integers read as GetIntFromStr of that text;
// the searches give no more thresholds than their scheme allows; the preview
// is mapped by the class rule.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/clustering_branch.h"
#include "app/histogram_branch.h"
#include "app/int_from_str.h"
#include "app/parameter_file.h"
#include "app/threshold_table.h"
#include "fuzz_support.h"
#include "image/planes.h"
#include "image/threshold.h"
#include "image/volume_histogram.h"

namespace {

// 6 x 5 x 4 voxels on a dozen grey levels, and its histogram.
struct Sample {
  F3DTModel<unsigned char> volume;
  VolumeHistogram histogram;
  Sample() {
    Resize(volume, 6, 5, 4);
    const unsigned char levels[] = {0, 3, 40, 41, 90, 128, 129, 200, 201, 230, 254, 255};
    for (std::int64_t i = 0; i < volume.Count(); ++i) volume(i) = levels[(i * 7 + i / 5) % 12];
    histogram = CountGreyLevels(volume);
  }
};

const Sample& FixedSample() {
  static const Sample sample;
  return sample;
}

void CheckReading(const ParameterDocument& document, const PassParameters& parameters) {
  for (std::string_view name : {"IN", "OUT", "OUTPREV", "Critere", "type", "nbclasse", "MS3", "Plan3D", "x"}) {
    const std::vector<const XmlElement*> elements = GetTag(document, name);
    const std::string text = ReadTextParameter(document, name);
    FUZZ_CHECK(text == GetAttribute(elements.empty() ? nullptr : elements.front(), "Value"));
    FUZZ_CHECK(ReadIntParameter(document, name) == GetIntFromStr(text));
  }
  FUZZ_CHECK(parameters.OUTPREV == ReadTextParameter(document, "OUTPREV"));
  FUZZ_CHECK(parameters.nbseuil == ReadIntParameter(document, "nbseuil"));
  FUZZ_CHECK(parameters.MS[6] == ReadIntParameter(document, "MS7"));
  FUZZ_CHECK(parameters.Axe3D == ReadIntParameter(document, "Axe3D"));
}

// The criterion's list, or nothing when the criterion is unknown or refused
// its class count.
std::optional<std::vector<int>> Thresholds(const PassParameters& parameters, const VolumeHistogram& histogram) {
  const std::string& criterion = parameters.Critere;
  if (criterion == "Manual") {
    const auto n = static_cast<std::size_t>(std::clamp(parameters.nbseuil, 1, 7));
    return std::vector<int>(parameters.MS.begin(), parameters.MS.begin() + n);
  }
  if (criterion == "MVI" || criterion == "Entropie" || criterion == "Entropie floue") {
    const std::vector<int> list = HistogramCriterionThresholds(histogram, parameters);
    const std::int64_t most = parameters.type == "classique"    ? 4
                              : parameters.type == "dichotomie" ? 7
                                                                : std::max<std::int64_t>(std::int64_t{parameters.nbclasse} - 1, 1);
    FUZZ_CHECK(static_cast<std::int64_t>(list.size()) <= most);
    return list;
  }
  if (criterion == "KMeans" || criterion == "EM") {
    const std::optional<std::vector<unsigned char>> list = ClusteringThresholds(histogram, parameters);
    if (!list) return std::nullopt;
    FUZZ_CHECK(list->size() <= 255);
    return std::vector<int>(list->begin(), list->end());
  }
  return std::nullopt;
}

// The preview plane that Axe3D and Plan3D name, as the pass extracts it.
F2DTModel<unsigned char> Preview(const F3DTModel<unsigned char>& volume, const PassParameters& parameters) {
  F2DTModel<unsigned char> preview;
  const int p = parameters.Plan3D;
  if (parameters.Axe3D == 0) {
    Resize(preview, volume.GetW(), volume.GetH());
    FUZZ_CHECK(GetZPlane(volume, preview, p, -1, -1, 0, 0));
  } else if (parameters.Axe3D == 1) {
    Resize(preview, volume.GetZ(), volume.GetW());
    FUZZ_CHECK(GetYPlane(volume, preview, p, -1, -1, 0, 0));
  } else if (parameters.Axe3D == 2) {
    Resize(preview, volume.GetH(), volume.GetZ());
    FUZZ_CHECK(GetXPlane(volume, preview, p, -1, -1, 0, 0));
  }
  return preview;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ParameterDocument document;
  if (!ParseParameterDocument(std::string_view(reinterpret_cast<const char*>(data), size), document)) return 0;
  const PassParameters parameters = ReadPassParameters(document);
  CheckReading(document, parameters);
  const Sample& sample = FixedSample();
  const std::optional<std::vector<int>> list = Thresholds(parameters, sample.histogram);
  if (!list) return 0;
  const FDTModel<unsigned char> table = ThresholdTable(*list);
  const F2DTModel<unsigned char> preview = Preview(sample.volume, parameters);
  F2DTModel<unsigned char> mapped;
  FUZZ_CHECK(Thr(preview, mapped, table, 0));
  const std::span<const unsigned char> entries(table.data, static_cast<std::size_t>(table.W));
  const std::int64_t pixels = std::int64_t{preview.W} * preview.H;
  for (std::int64_t i = 0; i < pixels; ++i) FUZZ_CHECK(mapped(i) == RuleLevel(entries, preview(i)));
  return 0;
}
