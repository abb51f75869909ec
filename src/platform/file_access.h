// Whether a file can be opened at this moment with no sharing: no other
// process has it open in any mode. The host holds its parameter file open
// while it writes it, so this tells when a rewrite is complete.
#pragma once

#include <string>

bool FileIsAccessible(const std::string& fn);
