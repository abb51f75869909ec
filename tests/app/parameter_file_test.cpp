#include "app/parameter_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Encodes ASCII text as UTF-16 with the given byte order, behind a BOM.
std::string Utf16(const std::string& ascii, bool little_endian) {
  std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) {
    if (little_endian) {
      out += c;
      out += '\0';
    } else {
      out += '\0';
      out += c;
    }
  }
  return out;
}

}  // namespace

TEST(ParameterFile, ElementsAreFoundAnywhereAndTheFirstCounts) {
  ParameterDocument doc;
  ASSERT_TRUE(ParseParameterDocument(R"(<?xml version="1.0"?>
<Root Value="root">
  <Group><nbclasse Value="3" other="x">ignored content</nbclasse></Group>
  <nbclasse Value="9"/>
  <Critere value="lower-case attribute"/>
  <critere Value="lower-case tag"/>
  <OUT/>
</Root>)",
                                     doc));
  std::vector<const XmlElement*> found = GetTag(doc, "nbclasse");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(GetAttribute(found[0], "Value"), "3");
  EXPECT_EQ(GetAttribute(found[1], "Value"), "9");
  EXPECT_EQ(GetAttribute(found[0], "other"), "x");
  EXPECT_EQ(ReadIntParameter(doc, "nbclasse"), 3);
  EXPECT_EQ(ReadTextParameter(doc, "Critere"), "");  // attribute names are case-sensitive
  EXPECT_EQ(ReadTextParameter(doc, "critere"), "lower-case tag");
  EXPECT_EQ(ReadTextParameter(doc, "OUT"), "");  // no attribute
  EXPECT_EQ(ReadTextParameter(doc, "Missing"), "");
  EXPECT_TRUE(GetTag(doc, "Missing").empty());
  EXPECT_EQ(GetAttribute(nullptr, "Value"), "");
  EXPECT_EQ(ReadTextParameter(doc, "Root"), "root");
}

TEST(ParameterFile, ValuesAreTakenExactlyWithEntitiesResolved) {
  ParameterDocument doc;
  ASSERT_TRUE(ParseParameterDocument(
      "<!DOCTYPE P [<!ENTITY dir \"/data\">]><P><IN Value=\"&dir;/a &amp; b.f3dt\"/>"
      "<procExecute Value=\" true\"/><type Value=\"&#233;\"/></P>",
      doc));
  EXPECT_EQ(ReadTextParameter(doc, "IN"), "/data/a & b.f3dt");
  EXPECT_EQ(ReadTextParameter(doc, "procExecute"), " true");
  EXPECT_EQ(ReadTextParameter(doc, "type"), "\xC3\xA9");
}

TEST(ParameterFile, ReadsUtf8Utf16AndLatin1) {
  const std::string body = "<P><IN Value=\"caf\xC3\xA9\"/></P>";
  const std::pair<const char*, std::string> cases[] = {
      {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + body},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><P><IN Value=\"caf\xE9\"/></P>"},
      {"UTF-16LE", Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><P><IN Value=\"caf&#233;\"/></P>", true)},
      {"UTF-16BE", Utf16("<P><IN Value=\"caf&#233;\"/></P>", false)},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    ParameterDocument doc;
    ASSERT_TRUE(ParseParameterDocument(text, doc));
    EXPECT_EQ(ReadTextParameter(doc, "IN"), "caf\xC3\xA9");
  }
}

TEST(ParameterFile, RefusesDocumentsThatAreNotWellFormedAndKeepsThePreviousOne) {
  const char* cases[] = {
      "",
      "<P>",
      "<P><IN Value=\"a\"></P>",
      "<A/><B/>",
      "<P><IN Value=\"&undefined;\"/></P>",
      "<!DOCTYPE P [<!ENTITY x SYSTEM \"/etc/passwd\">]><P>&x;</P>",
      "<!DOCTYPE P SYSTEM \"/etc/passwd\"><P>&x;</P>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><P><IN Value=\"caf\xE9\"/></P>",
      "<P Value=\"1\" Value=\"2\"/>",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    ParameterDocument doc;
    ASSERT_TRUE(ParseParameterDocument("<P><IN Value=\"kept\"/></P>", doc));
    EXPECT_FALSE(ParseParameterDocument(text, doc));
    EXPECT_EQ(ReadTextParameter(doc, "IN"), "kept");
  }
}

TEST(ParameterFile, ExternalDefinitionsAreNeverLoaded) {
  // The external parameter entity is skipped: the document stays readable.
  ParameterDocument doc;
  ASSERT_TRUE(ParseParameterDocument(
      "<!DOCTYPE P SYSTEM \"/nonexistent.dtd\" [<!ENTITY % x SYSTEM \"/nonexistent\"> %x;]><P><IN Value=\"a\"/></P>",
      doc));
  EXPECT_EQ(ReadTextParameter(doc, "IN"), "a");
}

TEST(ParameterFile, PassParametersAreReadByName) {
  ParameterDocument doc;
  ASSERT_TRUE(ParseParameterDocument(R"(<P>
    <IN Value="in"/><OUT Value="out"/><OUTPREV Value="prev"/><Critere Value="Entropie floue"/>
    <type Value="dichotomie"/><nbclasse Value="4"/><nbclasseauto Value="true"/><nbseuil Value="3,0"/>
    <MS1 Value="10"/><MS2 Value="20"/><MS3 Value="30"/><MS4 Value="40"/><MS5 Value="50"/>
    <MS6 Value="60"/><MS7 Value="-1"/><Axe3D Value="2"/><Plan3D Value=" 7 "/><procExecute Value="True"/>
  </P>)",
                                     doc));
  PassParameters p = ReadPassParameters(doc);
  EXPECT_EQ(p.OUT, "out");
  EXPECT_EQ(p.OUTPREV, "prev");
  EXPECT_EQ(p.Critere, "Entropie floue");
  EXPECT_EQ(p.type, "dichotomie");
  EXPECT_EQ(p.nbclasse, 4);
  EXPECT_EQ(p.nbclasseauto, "true");
  EXPECT_EQ(p.nbseuil, 3);
  EXPECT_EQ(p.MS, (std::array<int, 7>{10, 20, 30, 40, 50, 60, -1}));
  EXPECT_EQ(p.Axe3D, 2);
  EXPECT_EQ(p.Plan3D, 7);
  EXPECT_EQ(p.procExecute, "True");

  PassParameters empty = ReadPassParameters(ParameterDocument{});
  EXPECT_EQ(empty.OUT, "");
  EXPECT_EQ(empty.nbseuil, 0);
  EXPECT_EQ(empty.MS, (std::array<int, 7>{}));
}
