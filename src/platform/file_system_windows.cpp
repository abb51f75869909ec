#include "platform/file_system.h"

#include "platform/text_windows.h"

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool RemoveFile(const std::string& path) {
  if (DeleteFileW(WideFromUtf8(path).c_str())) return true;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

FileDate GetFileDate(const std::string& fn) {
  SYSTEMTIME local{};
  WIN32_FILE_ATTRIBUTE_DATA info{};
  SYSTEMTIME utc{};
  if (GetFileAttributesExW(WideFromUtf8(fn).c_str(), GetFileExInfoStandard, &info) &&
      FileTimeToSystemTime(&info.ftLastWriteTime, &utc) && SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
  } else {
    GetLocalTime(&local);
  }
  FileDate date;
  date.year = local.wYear;
  date.month = local.wMonth;
  date.day = local.wDay;
  date.hour = local.wHour;
  date.minute = local.wMinute;
  date.second = local.wSecond;
  date.millisecond = local.wMilliseconds;
  return date;
}
