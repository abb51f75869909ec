#include "app/parameter_location.h"

#include "platform/file_system.h"

namespace {

std::string StemOf(const std::string& path) {
  const std::string name = NameOf(path);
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
