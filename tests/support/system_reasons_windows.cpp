#include "support/system_reasons.h"

#include "platform/text_windows.h"

std::string MissingFolderReason() { return SystemErrorText(ERROR_PATH_NOT_FOUND); }
std::string MissingFileReason() { return SystemErrorText(ERROR_FILE_NOT_FOUND); }
