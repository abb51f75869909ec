#include "app/parameter_file.h"

#include <expat.h>

#include <limits>
#include <memory>
#include <new>

#include "app/int_from_str.h"

namespace {

struct ParseState {
  XML_Parser parser = nullptr;
  std::vector<XmlElement> elements;
  bool refused = false;
};

// Stops the parse and refuses the document: no exception may travel through
// expat's frames.
void Refuse(ParseState* state) {
  state->refused = true;
  XML_StopParser(state->parser, XML_FALSE);
}

// A document whose elements do not fit in memory is refused like one that
// cannot be read.
void OnStartElement(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto* state = static_cast<ParseState*>(user);
  try {
    XmlElement element;
    element.name = name;
    for (int i = 0; attributes[i] != nullptr; i += 2) element.attributes.emplace_back(attributes[i], attributes[i + 1]);
    state->elements.push_back(std::move(element));
  } catch (const std::bad_alloc&) {
    Refuse(state);
  }
}

// An entity whose declaration was never read (it could only come from an
// external DTD) counts as undefined: the document is refused.
void OnSkippedEntity(void* user, const XML_Char*, int) { Refuse(static_cast<ParseState*>(user)); }

// External entities are never loaded; a reference to one refuses the document.
int OnExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  return XML_STATUS_ERROR;
}

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

bool ParseParameterDocument(std::string_view bytes, ParameterDocument& document) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
  if (!parser) return false;
  ParseState state;
  state.parser = parser.get();
  XML_SetUserData(parser.get(), &state);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetStartElementHandler(parser.get(), OnStartElement);
  XML_SetSkippedEntityHandler(parser.get(), OnSkippedEntity);
  XML_SetExternalEntityRefHandler(parser.get(), OnExternalEntity);
  XML_Status status = XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
  if (status != XML_STATUS_OK || state.refused) return false;
  document.elements = std::move(state.elements);
  return true;
}

std::vector<const XmlElement*> GetTag(const ParameterDocument& doc, std::string_view TagName) {
  std::vector<const XmlElement*> found;
  for (const XmlElement& element : doc.elements) {
    if (element.name == TagName) found.push_back(&element);
  }
  return found;
}

std::string GetAttribute(const XmlElement* elem, std::string_view AttributeName) {
  if (elem == nullptr) return {};
  for (const auto& [name, value] : elem->attributes) {
    if (name == AttributeName) return value;
  }
  return {};
}

std::string ReadTextParameter(const ParameterDocument& doc, std::string_view name) {
  std::vector<const XmlElement*> elements = GetTag(doc, name);
  return GetAttribute(elements.empty() ? nullptr : elements.front(), "Value");
}

int ReadIntParameter(const ParameterDocument& doc, std::string_view name) {
  return GetIntFromStr(ReadTextParameter(doc, name));
}

PassParameters ReadPassParameters(const ParameterDocument& document) {
  PassParameters parameters;
  parameters.OUT = ReadTextParameter(document, "OUT");
  parameters.OUTPREV = ReadTextParameter(document, "OUTPREV");
  parameters.Critere = ReadTextParameter(document, "Critere");
  parameters.type = ReadTextParameter(document, "type");
  parameters.nbclasse = ReadIntParameter(document, "nbclasse");
  parameters.nbclasseauto = ReadTextParameter(document, "nbclasseauto");
  parameters.nbseuil = ReadIntParameter(document, "nbseuil");
  for (std::size_t k = 0; k < parameters.MS.size(); ++k) {
    parameters.MS[k] = ReadIntParameter(document, "MS" + std::to_string(k + 1));
  }
  parameters.Axe3D = ReadIntParameter(document, "Axe3D");
  parameters.Plan3D = ReadIntParameter(document, "Plan3D");
  parameters.procExecute = ReadTextParameter(document, "procExecute");
  return parameters;
}
