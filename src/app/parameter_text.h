// Writing a parameter file: the XML text that the worker reads back as the
// given parameters, for the tools and tests that play the host.
#pragma once

#include <string>
#include <utility>
#include <vector>

// One element per tag/value pair, in order, under a root element, each value
// in the attribute "Value". Markup characters are escaped, and tab, newline
// and carriage return are written as character references so that they
// survive attribute normalisation. The values must be UTF-8 without other
// control characters.
std::string ParameterFileText(const std::vector<std::pair<std::string, std::string>>& parameters);
