#include "app/parameter_text.h"

namespace {

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string ParameterFileText(const std::vector<std::pair<std::string, std::string>>& parameters) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Parameters>\n";
  for (const auto& [tag, value] : parameters) xml += "  <" + tag + " Value=\"" + Escaped(value) + "\"/>\n";
  return xml + "</Parameters>\n";
}
