#include "frontend/PlaylistDialog.h"

#include <climits>
#include <fstream>
#include <sstream>

#include "frontend/DialogTranslation.h"
#include "platform_utf8.h"
#include "settings/RegistryTree.h"
#include "utils/LanguageTable.h"
#include "utils/Log.h"
#include "windows.h"

namespace frontend {
namespace {
const ControlTemplate kPlaylistControls[] = {
    {kIdStatic, ControlKind::kGroupBox, "", 7, 7, 232, 182, 0},
    {IDC_PLAYLIST, ControlKind::kListView, "", 14, 16, 218, 148, 0},
    {IDC_ADD, ControlKind::kPushButton, "Add...", 14, 170, 54, 12, 0},
    {IDC_REMOVE, ControlKind::kPushButton, "Remove", 72, 170, 54, 12, 0},
    {kIdOk, ControlKind::kDefPushButton, "OK", 68, 195, 50, 14, 0},
    {kIdCancel, ControlKind::kPushButton, "Cancel", 127, 195, 50, 14, 0},
};

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Whether the stored list (a name a line, a carriage return before the line
// feed dropped) gives the name back whole.
bool StorableName(const std::string& path) {
  return path.find('\n') == std::string::npos && (path.empty() || path.back() != '\r');
}
}  // namespace

const DialogTemplate kPlaylistDialogTemplate = {
    162, "Playlist", 246, 216, kPlaylistControls, sizeof(kPlaylistControls) / sizeof(kPlaylistControls[0]), true};

namespace {
bool ParseLines(const std::string& text, const std::string& base, std::vector<std::string>& entries) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // No file name holds a zero byte, and every name passed on as a C string
    // would end at it: the lookup would find the part before it, and the
    // whole line would be kept.
    if (line.find('\0') != std::string::npos) {
      g_Log.Printf("Playlist line \"%s\" holds a zero byte, which no file name holds; dropped\n",
                   platform::EscapedText(line).c_str());
      continue;
    }
    // No file system takes a longer path; such a line is damage, and the
    // list goes on after it.
    if (line.size() >= PATH_MAX) {
      g_Log.Printf("Playlist line of %zu characters is too long for a path; skipped\n", line.size());
      continue;
    }
    // An absolute line names its file by itself: glued to the base it could
    // name another one.
    const bool absolute = line[0] == '/';
    if (!absolute && Exists(base + line))
      entries.push_back(base + line);
    else if (Exists(line))
      entries.push_back(line);
    else
      g_Log.Printf("Playlist entry \"%s\" names no file; dropped\n", platform::EscapedText(line).c_str());
  }
  return !entries.empty();
}

// Text saved as UTF-16 from byte `from` on, as UTF-8.
std::string Utf16ToUtf8(const std::string& bytes, size_t from, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](size_t at) {
    const unsigned first = static_cast<unsigned char>(bytes[at]), second = static_cast<unsigned char>(bytes[at + 1]);
    return bigEndian ? (first << 8) | second : (second << 8) | first;
  };
  // A last odd byte is half a character: no part of any name.
  for (size_t at = from; at + 1 < bytes.size(); at += 2) {
    char32_t value = unit(at);
    if (value >= 0xD800 && value <= 0xDBFF && at + 3 < bytes.size()) {
      const unsigned low = unit(at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    // A surrogate without its other half is no character: the encoder
    // writes the replacement character for it, and the name it is in names
    // no file.
    platform::AppendUtf8(out, value);
  }
  return out;
}
}  // namespace

bool ParsePlaylistText(const std::string& text, const std::string& base, std::vector<std::string>& entries) {
  // Editors that save "Unicode" text write UTF-16 behind its byte-order mark
  // (little-endian FF FE, big-endian FE FF); read as bytes, every character
  // would carry a zero byte.
  if (text.compare(0, 2, "\xFF\xFE") == 0) return ParseLines(Utf16ToUtf8(text, 2, false), base, entries);
  if (text.compare(0, 2, "\xFE\xFF") == 0) return ParseLines(Utf16ToUtf8(text, 2, true), base, entries);
  // Many editors save UTF-8 with a byte-order mark, which is no part of the
  // first line's name.
  static const std::string kByteOrderMark = "\xEF\xBB\xBF";
  const bool marked = text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0;
  return ParseLines(marked ? text.substr(kByteOrderMark.size()) : text, base, entries);
}

bool ParseStoredPlaylist(const std::string& text, std::vector<std::string>& entries) {
  return ParseLines(text, std::string(), entries);
}

bool ExpandPlaylistFile(const std::string& path, std::vector<std::string>& entries) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    g_Log.Printf("Playlist file %s cannot be read\n", platform::EscapedText(path).c_str());
    return !entries.empty();
  }
  std::stringstream text;
  text << file.rdbuf();
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return ParsePlaylistText(text.str(), base, entries);
}

std::string JoinPlaylist(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) text += entry + "\n";
  return text;
}

CPlaylistDlg::CPlaylistDlg(CLanguageTable& languages, const std::string& productTitle)
    : CDialogModel(kPlaylistDialogTemplate),
      m_Languages(languages),
      m_KeyPath("Software\\Korvimane\\" + productTitle) {
  m_Host.chooseFiles = [](const std::vector<FileFilter>&) -> std::optional<std::vector<std::string>> {
    g_Log.Printf("This build has no open-file dialog\n");
    return std::nullopt;
  };
  m_Host.showError = [](const std::string& text, const std::string& caption) {
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_ICONERROR);
  };
}

void CPlaylistDlg::OnInitDialog() {
  std::string stored;
  ReadRegistryString(HKEY_LOCAL_MACHINE, m_KeyPath, "PlayList", stored, true);
  m_Entries.clear();
  ClearItems(IDC_PLAYLIST);
  ParseStoredPlaylist(stored, m_Entries);
  for (const std::string& entry : m_Entries) AddItem(IDC_PLAYLIST, entry, 0);
  // The language stays as the settings dialog chose it.
  SelectPlaylistDialogTextBlock(m_Languages);
  TranslateTexts(m_Languages);
}

std::vector<FileFilter> CPlaylistDlg::Filters() const {
  return {
      {TranslateText(m_Languages, "All supported files") + " (*.m3u,*.pls;*.mp3;*.wma;*.ogg;*.flac;*.wav;*.mid)",
       "*.m3u;*.pls;*.mp3;*.wma;*.ogg;*.flac;*.wav;*.mid"},
      {TranslateText(m_Languages, "Playlist Files") + " (*.m3u,*.pls)", "*.m3u;*.pls"},
      {"MP3 (*.mp3)", "*.mp3"},
      {"Windows Media Audio (*.wma)", "*.wma"},
      {"Ogg Vorbis (*.ogg)", "*.ogg"},
      {"FLAC (*.flac)", "*.flac"},
      {"Windows Audio File (*.wav)", "*.wav"},
      {"MIDI File (*.mid)", "*.mid"},
  };
}

void CPlaylistDlg::Append(const std::string& path) {
  // Stored, it would come back as other names, which exist nowhere and are
  // dropped; the list is kept as it can be read back.
  if (!StorableName(path)) {
    g_Log.Printf("Playlist: the name \"%s\" holds a line break, which the stored list cannot keep; not added\n",
                 platform::EscapedText(path).c_str());
    m_Refused.push_back(path);
    return;
  }
  m_Entries.push_back(path);
  AddItem(IDC_PLAYLIST, path, 0);
}

void CPlaylistDlg::AddPath(const std::string& path) {
  // Only a lower-case "m3u" ending is expanded; "x.M3U" and ".pls" files are
  // entries of their own.
  if (path.size() >= 3 && path.compare(path.size() - 3, 3, "m3u") == 0) {
    std::vector<std::string> expanded;
    ExpandPlaylistFile(path, expanded);
    for (const std::string& entry : expanded) Append(entry);
  } else {
    Append(path);
  }
}

void CPlaylistDlg::Add() {
  const std::optional<std::vector<std::string>> chosen = m_Host.chooseFiles(Filters());
  if (!chosen) return;
  m_Refused.clear();
  for (const std::string& path : *chosen) AddPath(path);
  if (m_Refused.empty()) return;
  // The names are UTF-8 as they are (escaped), whatever the language's code page.
  std::string text = TranslateText(m_Languages, "The playlist keeps one file name a line, so a name that holds a "
                                                "line break cannot be added to it:") +
                     "\n";
  for (const std::string& path : m_Refused) text += "\n" + platform::EscapedText(path);
  m_Host.showError(text, TranslateText(m_Languages, "Error!"));
}

void CPlaylistDlg::Remove() {
  std::vector<ListItem>& items = Item(IDC_PLAYLIST).items;
  for (size_t i = 0; i < items.size();) {
    if (items[i].selected) {
      items.erase(items.begin() + i);
      m_Entries.erase(m_Entries.begin() + i);
    } else {
      ++i;
    }
  }
}

bool CPlaylistDlg::Save() {
  if (WriteRegistryString(HKEY_LOCAL_MACHINE, m_KeyPath, "PlayList", JoinPlaylist(m_Entries), true) == S_OK) {
    g_Log.Printf("The playlist is stored\n");
    return true;
  }
  g_Log.Printf("The playlist could not be written to the registry\n");
  m_Host.showError(TranslateText(m_Languages,
                                 "Error writing to the system registry. Please NOTE: You need to have sufficient "
                                 "administrative rights to run this program successfully."),
                   TranslateText(m_Languages, "Error!"));
  return false;
}

void CPlaylistDlg::OnCommand(int id, int code) {
  if (code != kBnClicked) return;
  switch (id) {
    case IDC_ADD: Add(); return;
    case IDC_REMOVE: Remove(); return;
    case kIdOk:
      // A list that was not stored stays on the screen, so the person can
      // try again or cancel knowingly.
      if (Save()) EndDialog(0);
      return;
    case kIdCancel: EndDialog(0); return;
    default: return;
  }
}

}  // namespace frontend
