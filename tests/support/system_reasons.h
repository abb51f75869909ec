// The reasons the system gives, as the worker prints them, for the failures
// the tests provoke: fixed texts on Linux, the system's own messages on
// Windows (which differ between Windows and Wine).
#pragma once

#include <string>

// A file in a folder that does not exist.
std::string MissingFolderReason();
// A file that does not exist in a folder that does.
std::string MissingFileReason();
