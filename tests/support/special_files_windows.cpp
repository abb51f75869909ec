// Windows has no FIFO, socket or device that lives in a folder (its devices
// have reserved names such as NUL): there are no cases to make.
#include "support/special_files.h"

#include <gtest/gtest.h>

const std::vector<SpecialCase>& SpecialCases() {
  static const std::vector<SpecialCase> none;
  return none;
}

bool MakeSpecialFile(SpecialKind, const std::string&) {
  std::cout << "special files are a Linux case\n";
  return false;
}

bool IsSpecialFile(SpecialKind, const std::string&) { return false; }
