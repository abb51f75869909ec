// The parameter file: an XML document whose elements name parameters, each
// value being the text of the element's attribute "Value". Elements are looked
// up by tag name anywhere in the document, the first in document order
// counting. The document is read with expat; no DTD or external entity is
// ever loaded.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/pass_parameters.h"

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
};

// The elements of a document in document order.
struct ParameterDocument {
  std::vector<XmlElement> elements;
};

// Parses `bytes` (UTF-8, UTF-16 or ISO-8859-1, as the document declares).
// Returns false, leaving `document` unchanged, when the text is not a
// well-formed document, refers to an external or undefined entity, or does
// not fit in memory.
bool ParseParameterDocument(std::string_view bytes, ParameterDocument& document);

// All elements named `TagName`, in document order.
std::vector<const XmlElement*> GetTag(const ParameterDocument& doc, std::string_view TagName);

// The attribute `AttributeName` of `elem`; empty when `elem` is null or lacks it.
std::string GetAttribute(const XmlElement* elem, std::string_view AttributeName);

// The "Value" of the first element named `name`, or the empty text.
std::string ReadTextParameter(const ParameterDocument& doc, std::string_view name);
// The same, read as an integer with GetIntFromStr.
int ReadIntParameter(const ParameterDocument& doc, std::string_view name);

PassParameters ReadPassParameters(const ParameterDocument& document);
