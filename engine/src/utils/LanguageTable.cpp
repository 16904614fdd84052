#include "utils/LanguageTable.h"

#include <errno.h>
#include <iconv.h>
#include <tinyxml.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform_utf8.h"
#include "utils/Log.h"

namespace {
bool IsUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = platform::DecodeUtf8(text.data() + at, text.size() - at);
    if (!length) return false;
    at += length;
  }
  return true;
}

std::string CodepageName(unsigned codepage) { return "CP" + std::to_string(codepage); }

// Converts with iconv into a growing string. A character that cannot be
// converted, or a malformed one, becomes '?': the size of the input never
// limits the output.
std::string Convert(const std::string& text, const std::string& from, const std::string& to, bool fromUtf8) {
  iconv_t converter = iconv_open(to.c_str(), from.c_str());
  if (converter == iconv_t(-1)) {
    g_Log.Printf("Language table: no conversion from %s to %s\n", from.c_str(), to.c_str());
    return text;
  }
  std::string out;
  char chunk[512];
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  while (inLeft) {
    char* write = chunk;
    size_t outLeft = sizeof(chunk);
    size_t result = iconv(converter, &in, &inLeft, &write, &outLeft);
    out.append(chunk, size_t(write - chunk));
    if (result != size_t(-1)) continue;
    if (errno == E2BIG) continue;
    size_t skip = 1;
    if (errno == EILSEQ && fromUtf8) {
      const size_t length = platform::DecodeUtf8(in, inLeft);
      if (length) skip = length;
    } else if (errno == EINVAL) {
      skip = inLeft;  // an incomplete character at the end
    }
    out += '?';
    in += skip;
    inLeft -= skip;
  }
  iconv_close(converter);
  return out;
}
}  // namespace

CLanguageTable::CLanguageTable(const std::string& path, WORD resourceId)
    : m_CurrentLanguage(-1), m_CurrentTextBlock(-1) {
  Load(path, resourceId);
  SelectLanguage("en");
}

CLanguageTable::~CLanguageTable() = default;

bool CLanguageTable::Load(const std::string& path, WORD resourceId) {
  m_Languages.clear();
  m_TextBlocks.clear();
  m_Documents.clear();
  m_CurrentLanguage = -1;
  m_CurrentTextBlock = -1;

  if (!path.empty()) {
    std::ifstream file(path, std::ios::binary);
    if (file) {
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      // A file that is XML is used, even when it lacks the table's elements.
      bool isXml = false;
      const std::string shown = platform::EscapedText(path);
      bool loaded = Parse(text.c_str(), text.size(), shown, &isXml);
      if (isXml) return loaded;
      g_Log.Printf("Language table %s is not used\n", shown.c_str());
    }
  }

  const BYTE* data = nullptr;
  DWORD size = 0;
  if (!win32::GetResourceBytes(MAKEINTRESOURCE(resourceId), RT_RCDATA, &data, &size) || size == 0) {
    g_Log.Printf("Language table: the program has no data resource %u\n", unsigned(resourceId));
    return false;
  }
  // The built-in text ends with a line feed.
  if (data[size - 1] == '\n') --size;
  bool isXml = false;
  return Parse(reinterpret_cast<const char*>(data), size, "resource " + std::to_string(resourceId), &isXml);
}

bool CLanguageTable::Parse(const char* bytes, size_t size, const std::string& origin, bool* isXml) {
  // TinyXML reads up to a terminating zero, but steps over a UTF-8 sequence
  // by the length its first byte announces: a file cut inside a sequence
  // would make it step past the terminator. Zeros as long as the longest
  // sequence after the text keep every such step inside the buffer.
  std::string text(bytes, size);
  text.append(4, '\0');
  auto document = std::make_unique<TiXmlDocument>("Languages.xml");
  document->Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  *isXml = !document->Error();
  if (document->Error()) {
    g_Log.Printf("Language table %s: %s\n", origin.c_str(), document->ErrorDesc());
    return false;
  }
  TiXmlElement* root = document->FirstChildElement("Root");
  TiXmlElement* languages = root ? root->FirstChildElement("Languages") : nullptr;
  TiXmlElement* language = languages ? languages->FirstChildElement("Language") : nullptr;
  if (!language) {
    g_Log.Printf("Language table %s: no Root, Languages or Language element\n", origin.c_str());
    return false;
  }
  for (; language; language = language->NextSiblingElement("Language")) m_Languages.push_back(language);
  m_CurrentLanguage = 0;
  for (TiXmlElement* block = root->FirstChildElement("TextBlock"); block; block = block->NextSiblingElement("TextBlock"))
    m_TextBlocks.push_back(block);
  m_CurrentTextBlock = m_TextBlocks.empty() ? -1 : 0;
  m_Documents.push_back(std::move(document));
  return true;
}

namespace {
int FindByTag(const std::vector<TiXmlElement*>& elements, const std::string& tag) {
  for (size_t i = 0; i < elements.size(); ++i) {
    const char* value = elements[i]->Attribute("Tag");
    if (value && tag == value) return int(i);
  }
  return -1;
}
}  // namespace

bool CLanguageTable::SelectLanguage(const std::string& tag) {
  int found = FindByTag(m_Languages, tag);
  if (found < 0) return false;
  m_CurrentLanguage = found;
  return true;
}

bool CLanguageTable::SelectTextBlock(const std::string& tag) {
  int found = FindByTag(m_TextBlocks, tag);
  if (found < 0) return false;
  m_CurrentTextBlock = found;
  return true;
}

unsigned CLanguageTable::GetCodepage() const {
  if (m_CurrentLanguage < 0) return 0;
  const char* value = m_Languages[m_CurrentLanguage]->Attribute("Codepage");
  unsigned codepage = 0;
  for (const char* p = value; p && *p >= '0' && *p <= '9'; ++p) codepage = codepage * 10 + unsigned(*p - '0');
  return codepage;
}

std::string CLanguageTable::GetLanguage() const {
  if (m_CurrentLanguage < 0) return std::string();
  const char* tag = m_Languages[m_CurrentLanguage]->Attribute("Tag");
  return tag ? tag : "";
}

bool CLanguageTable::Lookup(std::string& out, const std::string& source) const {
  out = source;
  if (m_CurrentLanguage < 0 || m_CurrentTextBlock < 0) return false;
  const std::string key = AnsiToUtf8(source);
  const std::string language = GetLanguage();
  TiXmlElement* block = m_TextBlocks[m_CurrentTextBlock];
  for (TiXmlElement* var = block->FirstChildElement("Var"); var; var = var->NextSiblingElement("Var")) {
    const char* tag = var->Attribute("Tag");
    if (!tag || key != tag) continue;
    // The first matching entry counts; within it, the last String of the
    // language.
    const char* translation = nullptr;
    for (TiXmlElement* string = var->FirstChildElement("String"); string;
         string = string->NextSiblingElement("String")) {
      const char* lang = string->Attribute("Lang");
      if (lang && language == lang) translation = string->Attribute("Text");
    }
    if (!translation) break;
    out = Utf8ToCodepage(translation, GetCodepage());
    return true;
  }
  g_Log.Printf("Can't translate string \"%s\"\n", source.c_str());
  return false;
}

std::string CLanguageTable::Translate(const std::string& source) const {
  std::string out;
  Lookup(out, source);
  return out;
}

std::string CLanguageTable::AnsiToUtf8(const std::string& text) {
  if (IsUtf8(text)) return text;
  return Convert(text, CodepageName(1252), "UTF-8", false);
}

std::string CLanguageTable::Utf8ToCodepage(const std::string& text, unsigned codepage) {
  if (codepage == 0 || codepage == 65001) return text;
  return Convert(text, "UTF-8", CodepageName(codepage), true);
}

std::string CLanguageTable::CodepageToUtf8(const std::string& text, unsigned codepage) {
  if (codepage == 0 || codepage == 65001) return text;
  return Convert(text, CodepageName(codepage), "UTF-8", false);
}
