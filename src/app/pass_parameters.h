// The parameters that a segmentation pass reads from the parameter document.
#pragma once

#include <array>
#include <string>

struct PassParameters {
  std::string OUT;
  std::string OUTPREV;
  std::string Critere;
  std::string type;
  int nbclasse = 0;
  std::string nbclasseauto;
  int nbseuil = 0;
  std::array<int, 7> MS{};  // MS1 ... MS7
  int Axe3D = 0;
  int Plan3D = 0;
  std::string procExecute;
};
