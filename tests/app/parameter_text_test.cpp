#include "app/parameter_text.h"

#include <gtest/gtest.h>

#include "app/parameter_file.h"

// Whatever a value holds of markup, white space or non-ASCII text, the worker
// reads back exactly that value.
TEST(ParameterFileText, TheWorkerReadsBackEveryValueUnchanged) {
  const std::vector<std::pair<std::string, std::string>> parameters = {
      {"IN", "a&b<c>\"d\"'e'.f3dt"}, {"OUT", "tab\there\nnewline\rreturn  two spaces"},
      {"OUTPREV", "caf\xc3\xa9/\xe2\x82\xac.f2dt"}, {"Critere", "Entropie floue"}, {"nbclasse", " 7 "}};
  ParameterDocument document;
  ASSERT_TRUE(ParseParameterDocument(ParameterFileText(parameters), document));
  for (const auto& [tag, value] : parameters) EXPECT_EQ(ReadTextParameter(document, tag), value) << tag;
  EXPECT_EQ(ReadIntParameter(document, "nbclasse"), 7);
}
