#include "frontend/PlaylistDialog.h"

#include <climits>
#include <fstream>
#include <sstream>

#include "frontend/DialogTranslation.h"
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
}  // namespace

const DialogTemplate kPlaylistDialogTemplate = {
    162, "Playlist", 246, 216, kPlaylistControls, sizeof(kPlaylistControls) / sizeof(kPlaylistControls[0]), true};

bool ParsePlaylistText(const std::string& text, const std::string& base, std::vector<std::string>& entries) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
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
      g_Log.Printf("Playlist entry \"%s\" names no file; dropped\n", line.c_str());
  }
  return !entries.empty();
}

bool ExpandPlaylistFile(const std::string& path, std::vector<std::string>& entries) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    g_Log.Printf("Playlist file %s cannot be read\n", path.c_str());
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
  ParsePlaylistText(stored, std::string(), m_Entries);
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
  for (const std::string& path : *chosen) AddPath(path);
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
