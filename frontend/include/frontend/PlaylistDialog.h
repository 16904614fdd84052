// The playlist dialog and the playlist text. The user's own music is the
// plain registry value "PlayList": file paths, each followed by a line feed.
// The dialog shows it, adds music files and expands ".m3u" playlists into
// their entries, removes entries and writes the value on OK.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frontend/DialogModel.h"

class CLanguageTable;

namespace frontend {

enum PlaylistControl : int {
  IDC_PLAYLIST = 1053,
  IDC_ADD = 1054,
  IDC_REMOVE = 1055,
};

extern const DialogTemplate kPlaylistDialogTemplate;

// The text of a playlist file. A UTF-8 byte-order mark at its start is no
// part of the first line; text that begins with a UTF-16 byte-order mark
// (either byte order) is read as UTF-16 and its names taken as UTF-8. Lines
// are split at line feeds; a carriage return before one is dropped
// (Windows-made playlists). Empty lines and lines starting with "#" are
// skipped; a line holding a zero byte names no file and is logged and
// dropped. A line is kept as base + line when that
// names an existing file or folder, else as the line alone when that does
// (an absolute line is only taken alone); other lines are dropped. A line too
// long to be a path is logged and dropped; the lines after it are still
// read. Appends to entries; true when entries then holds at least one.
bool ParsePlaylistText(const std::string& text, const std::string& base, std::vector<std::string>& entries);
// The stored "PlayList" text, read as ParsePlaylistText reads a file's
// without a base, except that nothing at its start is taken for a
// byte-order mark: the list holds names whole (JoinPlaylist), and the engine
// reads them so.
bool ParseStoredPlaylist(const std::string& text, std::vector<std::string>& entries);
// The same for the lines of a playlist file, with the file's folder (up to
// its last "/") as base. An unreadable file adds nothing.
bool ExpandPlaylistFile(const std::string& path, std::vector<std::string>& entries);
// The "PlayList" text of entries: each followed by one line feed. So a
// name holding a line feed, or ending in a carriage return, cannot be kept:
// the dialog refuses to add one.
std::string JoinPlaylist(const std::vector<std::string>& entries);

// One filter of the open-file dialog: a description and the patterns
// (";"-separated, matched without regard to case).
struct FileFilter {
  std::string description;
  std::string patterns;
};

struct PlaylistDialogHost {
  // The open-file dialog: several files may be chosen; nothing (nullopt or
  // an empty list) when the person cancels.
  std::function<std::optional<std::vector<std::string>>(const std::vector<FileFilter>& filters)> chooseFiles;
  // An error box owned by the dialog.
  std::function<void(const std::string& text, const std::string& caption)> showError;
};

class CPlaylistDlg : public CDialogModel {
 public:
  CPlaylistDlg(CLanguageTable& languages, const std::string& productTitle);

  void SetHost(const PlaylistDialogHost& host) { m_Host = host; }

  void OnInitDialog() override;
  void OnCommand(int id, int code) override;

  const std::vector<std::string>& Entries() const { return m_Entries; }
  // The filters of "Add...", translated.
  std::vector<FileFilter> Filters() const;
  // Adds one chosen path: an ".m3u" playlist by its entries, any other file
  // as itself. A name the stored list cannot keep is refused (logged, and
  // told by "Add..." once the whole choice is added).
  void AddPath(const std::string& path);

 private:
  void Append(const std::string& path);
  void Add();
  void Remove();
  // False (after telling the person) when the list could not be stored.
  bool Save();

  CLanguageTable& m_Languages;
  std::string m_KeyPath;
  std::vector<std::string> m_Entries;  // in step with the list's items
  std::vector<std::string> m_Refused;  // names of the last "Add..." that could not be stored
  PlaylistDialogHost m_Host;
};

}  // namespace frontend
