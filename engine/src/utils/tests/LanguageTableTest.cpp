#include <gtest/gtest.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "utils/LanguageTable.h"
#include "utils/Log.h"

// This program carries resources/Languages.xml as data resource 111, as the
// engine does.

namespace {
std::string TempFile(const char* name, const std::string& text) {
  const std::string path = std::string(::testing::TempDir()) + name + std::to_string(getpid());
  FILE* file = fopen(path.c_str(), "wb");
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
  return path;
}

size_t LogMark() { return g_Log.GetText().size(); }
std::string LogSince(size_t mark) { return g_Log.GetText().substr(mark); }

// The printf conversions of a text, in order ("%.2f", "%%", "%s").
std::vector<std::string> Conversions(const std::string& text) {
  std::vector<std::string> found;
  for (size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i)) {
    size_t end = text.find_first_of("%diufsc", i + 1);
    if (end == std::string::npos) break;
    found.push_back(text.substr(i, end - i + 1));
    i = end + 1;
  }
  return found;
}
}  // namespace

TEST(LanguageTableTest, BuiltInTableTranslatesIntoEachCodePage) {
  CLanguageTable table("");
  EXPECT_EQ(table.GetLanguage(), "en");
  const struct {
    const char* language;
    const char* block;
    std::string source;
    std::string expected;  // bytes in the language's code page
  } cases[] = {
      {"de", "Screensaver Settings Dialog", "Sound options", "Klangoptionen"},
      {"de", "Screensaver Settings Dialog", "Sounds volume: %.01i%%", "Lautst\xe4rke der Kl\xe4nge: %.01i%%"},
      {"fr", "Screensaver Settings Dialog", "Video mode selection", "Choix du mode vid\xe9o"},
      {"fr", "Screensaver Settings Dialog", "5:4 (most LCDs 17-19\")", "5:4 (la plupart des LCD 17-19\")"},
      {"ru", "Screensaver", "- Mute", "- \xc2\xfb\xea\xeb\xfe\xf7\xe8\xf2\xfc \xe7\xe2\xf3\xea"},
      {"ru", "Screensaver", "Loading... %.1i%%", "\xc7\xe0\xe3\xf0\xf3\xe7\xea\xe0... %.1i%%"},
      {"fr", "Screensaver", "- Take a screenshot to My Pictures", "- Capture d'\xe9" "cran dans \xab Mes images \xbb"},
      {"de", "Screensaver", "- Take a screenshot to My Pictures", "- Bildschirmfoto in \x84" "Eigene Bilder\x93 speichern"},
      {"en", "Screensaver", "Could not find any compatible Direct3D devices.\nPlease refer to %s",
       "Could not find any compatible Direct3D devices.\nPlease refer to %s"},
      {"de", "Screensaver", "", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(table.SelectLanguage(c.language)) << c.source;
    ASSERT_TRUE(table.SelectTextBlock(c.block)) << c.source;
    const size_t mark = LogMark();
    std::string out;
    EXPECT_TRUE(table.Lookup(out, c.source)) << c.language << ": " << c.source;
    EXPECT_EQ(out, c.expected) << c.language << ": " << c.source;
    EXPECT_EQ(LogSince(mark), "") << c.source;
  }
  table.SelectLanguage("ru");
  EXPECT_EQ(table.GetCodepage(), 1251u);
  table.SelectLanguage("fr");
  EXPECT_EQ(table.GetCodepage(), 1252u);
}

// Every entry of the built-in table: four translations that keep the source's
// printf conversions and fit their code page, no entry twice, and each block
// ending with the empty entry.
TEST(LanguageTableTest, BuiltInTableIsComplete) {
  const BYTE* data = nullptr;
  DWORD size = 0;
  ASSERT_TRUE(win32::GetResourceBytes(MAKEINTRESOURCE(CLanguageTable::kEngineResource), RT_RCDATA, &data, &size));
  const std::string text(reinterpret_cast<const char*>(data), size);
  ASSERT_EQ(text.substr(0, 3), "\xef\xbb\xbf");  // byte-order mark
  ASSERT_EQ(text.back(), '\n');
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  ASSERT_FALSE(document.Error()) << document.ErrorDesc();
  TiXmlElement* root = document.FirstChildElement("Root");
  ASSERT_NE(root, nullptr);

  std::vector<std::string> languages;
  std::map<std::string, unsigned> codepages;
  for (TiXmlElement* l = root->FirstChildElement("Languages")->FirstChildElement("Language"); l;
       l = l->NextSiblingElement("Language")) {
    languages.push_back(l->Attribute("Tag"));
    codepages[l->Attribute("Tag")] = unsigned(atoi(l->Attribute("Codepage")));
  }
  EXPECT_EQ(languages, (std::vector<std::string>{"ru", "en", "de", "fr"}));

  std::vector<std::string> blocks;
  for (TiXmlElement* block = root->FirstChildElement("TextBlock"); block;
       block = block->NextSiblingElement("TextBlock")) {
    blocks.push_back(block->Attribute("Tag"));
    std::set<std::string> seen;
    std::string last = "none";
    for (TiXmlElement* var = block->FirstChildElement("Var"); var; var = var->NextSiblingElement("Var")) {
      const std::string source = var->Attribute("Tag");
      SCOPED_TRACE(blocks.back() + ": " + source);
      EXPECT_TRUE(seen.insert(source).second) << "entered twice";
      std::vector<std::string> langs;
      for (TiXmlElement* s = var->FirstChildElement("String"); s; s = s->NextSiblingElement("String")) {
        const std::string lang = s->Attribute("Lang");
        const std::string translation = s->Attribute("Text");
        langs.push_back(lang);
        EXPECT_EQ(Conversions(translation), Conversions(source)) << lang;
        EXPECT_EQ(translation.empty(), source.empty()) << lang;
        const std::string converted = CLanguageTable::Utf8ToCodepage(translation, codepages[lang]);
        EXPECT_EQ(converted.find('?'), std::string::npos) << lang << " does not fit its code page";
        if (lang == "en") {
          EXPECT_EQ(translation, source);
        }
      }
      EXPECT_EQ(langs, languages);
      last = source;
    }
    EXPECT_EQ(last, "") << blocks.back() << " must end with the empty entry";
  }
  EXPECT_EQ(blocks, (std::vector<std::string>{"Screensaver Settings Dialog", "Screensaver"}));
}

TEST(LanguageTableTest, UnknownTextsAndSelectionsKeepTheSource) {
  CLanguageTable table("");
  ASSERT_TRUE(table.SelectLanguage("de"));
  ASSERT_TRUE(table.SelectTextBlock("Screensaver"));

  size_t mark = LogMark();
  EXPECT_EQ(table.Translate("- Start/stop video recording"), "- Start/stop video recording");
  EXPECT_NE(LogSince(mark).find("Can't translate string \"- Start/stop video recording\"\n"), std::string::npos);
  // Texts belong to one block: a dialog text is unknown to the engine's.
  EXPECT_EQ(table.Translate("Sound options"), "Sound options");

  EXPECT_FALSE(table.SelectLanguage("EN"));  // tags compare with case
  EXPECT_EQ(table.GetLanguage(), "de");
  EXPECT_FALSE(table.SelectTextBlock("screensaver"));
  EXPECT_EQ(table.Translate("- Mute"), "- Ton aus");

  // No table at all: every text is its own translation, without log lines.
  mark = LogMark();
  CLanguageTable empty("", 999);
  EXPECT_NE(LogSince(mark).find("no data resource 999"), std::string::npos);
  mark = LogMark();
  EXPECT_FALSE(empty.SelectLanguage("en"));
  EXPECT_EQ(empty.GetCodepage(), 0u);
  EXPECT_EQ(empty.Translate("- Mute"), "- Mute");
  EXPECT_EQ(LogSince(mark), "");
}

TEST(LanguageTableTest, TableFilesAndTheirFaults) {
  const std::string fixture =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<Root><Languages>"
      "<Language Tag=\"en\" Codepage=\"1252\"/><Language Tag=\"de\" Codepage=\"1252\"/>"
      "<Language Tag=\"xx\" Codepage=\"utf\"/><Language Tag=\"en\" Codepage=\"1251\"/>"
      "</Languages><TextBlock Tag=\"B\">"
      "<Var Tag=\"Twice\"><String Lang=\"de\" Text=\"Erste\"/></Var>"
      "<Var Tag=\"Twice\"><String Lang=\"de\" Text=\"Zweite\"/></Var>"
      "<Var Tag=\"Later wins\"><String Lang=\"de\" Text=\"Alt\"/><String Lang=\"de\" Text=\"Neu\"/>"
      "<String Lang=\"xx\" Text=\"\xc3\xa4\"/></Var>"
      "<Var Tag=\"No German\"><String Lang=\"en\" Text=\"No German\"/></Var>"
      "<Var Tag=\"No text\"><String Lang=\"de\"/></Var>"
      "</TextBlock></Root>\n";
  const std::string good = TempFile("languages", fixture);
  const std::string notXml = TempFile("notxml", "<Root><Languages>");
  const std::string noRoot = TempFile("noroot", "<?xml version=\"1.0\"?><Other/>");

  const struct {
    const char* name;
    std::string path;
    const char* language;
    const char* source;
    bool found;
    std::string expected;
  } cases[] = {
      {"first of two equal entries", good, "de", "Twice", true, "Erste"},
      {"last String of a language", good, "de", "Later wins", true, "Neu"},
      {"no String for the language", good, "de", "No German", false, "No German"},
      {"String without Text", good, "de", "No text", false, "No text"},
      {"code page not a number keeps UTF-8", good, "xx", "Later wins", true, "\xc3\xa4"},
      {"first of two equal language tags", good, "en", "No German", true, "No German"},
      {"a file that is not XML: the built-in table", notXml, "de", "Sound options", true, "Klangoptionen"},
      {"a missing file: the built-in table", "/nonexistent/Languages.xml", "de", "Sound options", true,
       "Klangoptionen"},
      {"XML without Root: an empty table", noRoot, "de", "Sound options", false, "Sound options"},
      // The file ends inside an attribute, on the first byte of a two-byte
      // UTF-8 sequence; the memcheck run of this test sees any read past it.
      {"a file cut inside a UTF-8 sequence: the built-in table",
       QUILLOMER_UTILS_FIXTURES "/language-table-cut-in-utf8.xml", "de", "Sound options", true, "Klangoptionen"},
  };
  for (const auto& c : cases) {
    CLanguageTable table(c.path);
    table.SelectLanguage(c.language);
    std::string out;
    EXPECT_EQ(table.Lookup(out, c.source), c.found) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
  CLanguageTable table(good);
  ASSERT_TRUE(table.SelectLanguage("en"));
  EXPECT_EQ(table.GetCodepage(), 1252u);
  remove(good.c_str());
  remove(notXml.c_str());
  remove(noRoot.c_str());
}

TEST(LanguageTableTest, ConversionsHaveNoLengthLimit) {
  const struct {
    const char* name;
    std::string text;
    unsigned codepage;
    std::string expected;
  } toCodepage[] = {
      {"latin", "Fran\xc3\xa7" "ais", 1252, "Fran\xe7" "ais"},
      {"cyrillic", "\xd0\x96", 1251, "\xc6"},
      {"missing in the code page", "\xd0\x96!", 1252, "?!"},
      {"malformed byte", "a\xff" "b", 1251, "a?b"},
      {"cut sequence at the end", "a\xd0", 1251, "a?"},
      {"UTF-8 code page", "\xd0\x96", 65001, "\xd0\x96"},
  };
  for (const auto& c : toCodepage) EXPECT_EQ(CLanguageTable::Utf8ToCodepage(c.text, c.codepage), c.expected) << c.name;

  std::string longRussian;
  for (int i = 0; i < 5000; ++i) longRussian += "\xd0\x96";
  EXPECT_EQ(CLanguageTable::Utf8ToCodepage(longRussian, 1251), std::string(5000, '\xc6'));
  EXPECT_EQ(CLanguageTable::CodepageToUtf8(std::string(5000, '\xc6'), 1251), longRussian);

  EXPECT_EQ(CLanguageTable::AnsiToUtf8("caf\xe9"), "caf\xc3\xa9");
  EXPECT_EQ(CLanguageTable::AnsiToUtf8("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(CLanguageTable::AnsiToUtf8("plain"), "plain");
}
