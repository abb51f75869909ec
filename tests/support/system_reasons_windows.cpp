#include "support/system_reasons.h"

#include "platform/text_windows.h"

std::string MissingFolderReason() { return SystemErrorText(ERROR_PATH_NOT_FOUND); }
