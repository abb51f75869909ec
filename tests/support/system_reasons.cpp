#include "support/system_reasons.h"

std::string MissingFolderReason() { return "No such file or directory"; }
std::string MissingFileReason() { return "No such file or directory"; }
