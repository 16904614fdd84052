// Language and fonts: the user's language, translations through the
// language table, the overlay font chosen by language and its scale.
#include <cstdio>

#include "shell/ScreensaverApp.h"
#include "settings/Language.h"
#include "shell/ShellSettings.h"
#include "utils/LanguageTable.h"
#include "utils/Log.h"

std::string CScreensaverApp::GetLanguage() { return settings::ChooseLanguage(SettingsKey()); }

std::string CScreensaverApp::Translate(std::string text) {
  if (!m_bLanguageSelected) {
    m_bLanguageSelected = true;
    m_pLanguageTable = new CLanguageTable("");
    m_pLanguageTable->SelectLanguage(GetLanguage());
    m_pLanguageTable->SelectTextBlock("Screensaver");
  }
  return m_pLanguageTable->Translate(text);
}

void CScreensaverApp::LoadFonts() {
  // The Cyrillic font is only ever the built-in one.
  if (GetLanguage() == "ru") {
    m_Font.LoadFromResource("rusfont.fnt");
  } else {
    FILE* file = fopen("newfont.fnt", "rb");
    if (!file || !m_Font.LoadFromFile(file, "newfont.fnt")) m_Font.LoadFromResource("newfont.fnt");
  }
  const int lineHeight = m_Font.GetLineHeight();
  m_fTextScale = lineHeight > 0 ? m_fLayoutScaleY * 15.0f / float(lineHeight) * GetFontScale() : 1.0f;
  m_TextLayer.SetFont(&m_Font);
  m_TextColor[0] = m_TextColor[1] = m_TextColor[2] = 110.0f / 255.0f;
  m_TextColor[3] = 1.0f;
}

float CScreensaverApp::GetFontScale() { return shell::FontScale(m_d3dpp.BackBufferWidth, m_FontScales); }
