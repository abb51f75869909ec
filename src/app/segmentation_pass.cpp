#include "app/segmentation_pass.h"

#include "app/console.h"

// Placeholder until plane extraction and class mapping exist: prints the two
// progress lines of a pass and goes back to watching.
std::optional<int> RunSegmentationPass(const ParameterDocument& document, const F3DTModel<unsigned char>&,
                                       std::span<const std::int64_t>) {
  PassParameters parameters = ReadPassParameters(document);
  (void)parameters;
  PrintLine("Preview image extraction.");
  PrintLine("Segmentation.");
  return std::nullopt;
}
