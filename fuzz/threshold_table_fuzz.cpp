// The threshold table and class mapping on any threshold list (the input read
// as little-endian 32-bit values). Properties: the table holds the low 8 bits
// of each value in list order (an empty list gives the single entry 0), the
// threshold line shows exactly those entries, and mode-0 mapping of every
// grey level follows the rule k * floor(256 / n), 255 for the last class.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "app/threshold_table.h"
#include "fuzz_support.h"
#include "image/threshold.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<int> list(size / 4);
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::uint32_t value = 0;
    for (int b = 0; b < 4; ++b) value |= std::uint32_t{data[4 * i + b]} << (8 * b);
    list[i] = static_cast<std::int32_t>(value);
  }
  const FDTModel<unsigned char> table = ThresholdTable(list);
  FUZZ_CHECK(table.W == static_cast<int>(list.empty() ? 1 : list.size()));
  for (int k = 0; k < table.W; ++k) FUZZ_CHECK(table[k] == (list.empty() ? 0 : (list[k] & 0xFF)));

  const std::string prefix = "Segmentation preview completed. Threshold values :";
  const std::string line = ThresholdLine(table);
  FUZZ_CHECK(line.compare(0, prefix.size(), prefix) == 0);
  std::istringstream values(line.substr(prefix.size()));
  int shown = 0;
  for (int entry = 0; values >> entry; ++shown) FUZZ_CHECK(shown < table.W && entry == table[shown]);
  FUZZ_CHECK(shown == table.W);

  F2DTModel<unsigned char> levels;
  Resize(levels, 16, 16);
  for (int g = 0; g < 256; ++g) levels(g) = static_cast<unsigned char>(g);
  F2DTModel<unsigned char> mapped;
  FUZZ_CHECK(Thr(levels, mapped, table, 0));
  const std::span<const unsigned char> entries(table.data, static_cast<std::size_t>(table.W));
  for (int g = 0; g < 256; ++g) FUZZ_CHECK(mapped(g) == RuleLevel(entries, g));
  return 0;
}
