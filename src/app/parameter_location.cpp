#include "app/parameter_location.h"

#include "platform/file_system.h"

namespace {

// The folder with the separator that ends it ("" when there is none).
std::string FolderOf(const std::string& path) {
  std::size_t separator = path.find_last_of(kFolderSeparators);
  return separator == std::string::npos ? "" : path.substr(0, separator + 1);
}

std::string StemOf(const std::string& path) {
  std::string name = path.substr(path.find_last_of(kFolderSeparators) + 1);  // npos + 1 == 0
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

std::string ParameterFilePath(const std::string& invoked, const std::string& running) {
  const std::string& named = invoked.empty() ? running : invoked;
  std::string folder = FolderOf(named);
  if (folder.empty()) folder = FolderOf(running);
  return folder + StemOf(named) + "PAR.xml";
}
