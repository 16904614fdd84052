// The language table: an XML document listing the languages with their
// Windows code pages and, in named text blocks, one entry per English source
// text with its translation into every language. The programs are written
// with English texts and ask the table for the current language's version,
// which comes back in that language's code page (1251 for Russian, 1252 for
// the others) for the narrow-character drawing and dialog code.
//
// Each program builds one table before main() from its built-in copy (data
// resource 111 in the engine, 11 in the screensaver module; both carry
// resources/Languages.xml), unless a path names a readable XML file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "windows.h"

class TiXmlDocument;
class TiXmlElement;

class CLanguageTable {
 public:
  static constexpr WORD kEngineResource = 111;
  static constexpr WORD kModuleResource = 11;

  // Loads (path first, then the built-in resource) and selects "en".
  explicit CLanguageTable(const std::string& path, WORD resourceId = kEngineResource);
  ~CLanguageTable();
  CLanguageTable(const CLanguageTable&) = delete;
  CLanguageTable& operator=(const CLanguageTable&) = delete;

  // Fills the table; on failure it stays empty and every text translates to
  // itself. Current language and block become the first of each.
  bool Load(const std::string& path, WORD resourceId = kEngineResource);
  // Exact, case-sensitive tags; false leaves the selection unchanged.
  bool SelectLanguage(const std::string& tag);
  bool SelectTextBlock(const std::string& tag);
  // The current language's Codepage; 0 when there is none or it is not a
  // number.
  unsigned GetCodepage() const;
  // The current language's tag, or empty.
  std::string GetLanguage() const;

  // The translation of source in the current block and language, in the
  // language's code page. False (out = source) without a current language or
  // block; also, logged as "Can't translate string", when the block has no
  // entry for the text or the entry has no translation for the language.
  bool Lookup(std::string& out, const std::string& source) const;
  // The translation, or the source text unchanged.
  std::string Translate(const std::string& source) const;

  // Source texts are English: UTF-8 passes unchanged, any other bytes are
  // read as Windows-1252.
  static std::string AnsiToUtf8(const std::string& text);
  // UTF-8 to a Windows code page; a character the code page lacks, or a
  // malformed byte, becomes '?'. Code page 0 or 65001 keeps UTF-8.
  static std::string Utf8ToCodepage(const std::string& text, unsigned codepage);
  // The reverse, for code that shows translations through UTF-8 (GTK).
  static std::string CodepageToUtf8(const std::string& text, unsigned codepage);

 private:
  bool Parse(const char* text, size_t size, const std::string& origin, bool* isXml);

  std::vector<std::unique_ptr<TiXmlDocument>> m_Documents;
  std::vector<TiXmlElement*> m_Languages;
  std::vector<TiXmlElement*> m_TextBlocks;
  int m_CurrentLanguage;  // index, -1 for none
  int m_CurrentTextBlock;
};
