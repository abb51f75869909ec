#include "app/parameter_location.h"

namespace {

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string StemOf(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);  // npos + 1 == 0
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

std::string ParameterFilePath(const std::string& invoked, const std::string& running) {
  const std::string& named = invoked.empty() ? running : invoked;
  std::string folder = named.find('/') != std::string::npos ? FolderOf(named) : FolderOf(running);
  return folder + "/" + StemOf(named) + "PAR.xml";
}
