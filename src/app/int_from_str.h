// Reading an integer parameter from its text: a plain integer first, then any
// number notation under French conventions, then under English ones. The
// value must be integral and fit in 32 bits; otherwise, and for an empty
// text, the result is 0. The readers are written out here and depend on no
// locale.
#pragma once

#include <string_view>

int GetIntFromStr(std::string_view str);
