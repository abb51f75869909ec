// Where the worker finds its parameter file: beside its own executable, named
// after the executable's file name without extension followed by "PAR.xml".
#pragma once

#include <string>

// `invoked` is the executable path as invoked (argv[0]); `running` is the
// absolute path of the running executable, used for the folder when `invoked`
// has no folder separator ('/', and on Windows '\' too).
std::string ParameterFilePath(const std::string& invoked, const std::string& running);
