#include "app/threshold_table.h"

FDTModel<unsigned char> ThresholdTable(std::span<const int> list) {
  FDTModel<unsigned char> table(static_cast<int>(list.size()));
  table[0] = 0;
  for (std::size_t k = 0; k < list.size(); ++k) table[static_cast<int>(k)] = static_cast<unsigned char>(list[k]);
  return table;
}

std::string ThresholdLine(const FDTModel<unsigned char>& table) {
  std::string line = "Segmentation preview completed. Threshold values :";
  for (int k = 0; k < table.W; ++k) {
    line += ' ';
    line += std::to_string(table[k]);
  }
  return line;
}
