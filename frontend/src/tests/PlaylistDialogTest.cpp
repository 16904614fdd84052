#include <gtest/gtest.h>

#include <fstream>

#include "frontend/GtkDialogView.h"
#include "frontend/PlaylistDialog.h"
#include "settings/Product.h"
#include "settings/RegistryTree.h"
#include "test_support/LogText.h"
#include "utils/LanguageTable.h"
#include "utils/Log.h"
#include "win32_testing/TempFolder.h"

using namespace frontend;

namespace {
// A music folder with a few files that exist.
class PlaylistFiles {
 public:
  PlaylistFiles() : m_Folder("music") {
    // "#a.ogg" is the name a comment line gives beside the playlist.
    for (const char* name : {"a.ogg", "b.mp3", "c.wav", "song.mp3", "#a.ogg"}) Touch(name);
    std::filesystem::create_directory(m_Folder / "other");
    Touch("other/x.mp3");
  }
  std::string operator/(const std::string& name) const { return m_Folder / name; }
  const std::string& Path() const { return m_Folder.Path(); }
  void Touch(const std::string& name) const { std::ofstream(m_Folder / name) << "data"; }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(m_Folder / name, std::ios::binary) << text;
  }

 private:
  win32_testing::TempFolder m_Folder;
};

// A playlist file of the text beside the files, expanded: whether it gave
// any entry, the entries, and what the log gained meanwhile.
struct Expanded {
  bool any;
  std::vector<std::string> entries;
  std::string log;
};
Expanded ExpandWritten(const PlaylistFiles& files, const std::string& text) {
  files.Write("list.m3u", text);
  const size_t logStart = g_Log.GetText().size();
  Expanded expanded;
  expanded.any = ExpandPlaylistFile(files / "list.m3u", expanded.entries);
  expanded.log = g_Log.GetText().substr(logStart);
  return expanded;
}

TEST(PlaylistTextTest, KeepsExistingFilesAndSkipsTheRest) {
  PlaylistFiles files;
  const std::string longLine(5000, 'z');
  const struct {
    const char* name;
    std::string text;
    std::string base;
    std::vector<std::string> expected;
  } cases[] = {
      {"line feeds", files / "a.ogg" + "\n" + files / "b.mp3" + "\n", "", {files / "a.ogg", files / "b.mp3"}},
      {"carriage return and line feed", files / "a.ogg" + "\r\n" + files / "b.mp3" + "\r\n", "",
       {files / "a.ogg", files / "b.mp3"}},
      {"no line feed at the end", files / "c.wav", "", {files / "c.wav"}},
      {"comments, empty lines and missing files", "#EXTM3U\n\n" + files / "gone.mp3" + "\n#" + files / "a.ogg" +
                                                      "\n" + files / "b.mp3\n",
       "", {files / "b.mp3"}},
      {"a comment line though a file beside has its name", "#a.ogg\nb.mp3\n", files.Path() + "/",
       {files / "b.mp3"}},
      {"relative lines with a base", "song.mp3\nother/x.mp3\nnope.mp3\n", files.Path() + "/",
       {files / "song.mp3", files / "other/x.mp3"}},
      {"an absolute line is taken alone", files / "a.ogg" + "\n", files.Path() + "/", {files / "a.ogg"}},
      {"an overlong line is skipped, the rest is kept", files / "a.ogg" + "\n" + longLine + "\n" + files / "c.wav" + "\n",
       "", {files / "a.ogg", files / "c.wav"}},
      {"an overlong last line without line feed", files / "a.ogg" + "\n" + longLine, "", {files / "a.ogg"}},
      {"blank-padded names do not exist", " " + files / "a.ogg" + "\n", "", {}},
      {"empty text", "", "", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> entries;
    EXPECT_EQ(ParsePlaylistText(c.text, c.base, entries), !c.expected.empty()) << c.name;
    EXPECT_EQ(entries, c.expected) << c.name;
  }

  // Entries are appended to what the list held.
  std::vector<std::string> entries = {"kept"};
  EXPECT_TRUE(ParsePlaylistText("nothing\n", "", entries));
  EXPECT_EQ(entries, std::vector<std::string>{"kept"});
}

TEST(PlaylistTextTest, ExpandsAnM3uFileRelativeToItsFolder) {
  PlaylistFiles files;
  const struct {
    const char* name;
    const char* lineEnd;
  } cases[] = {{"LF", "\n"}, {"CR LF", "\r\n"}};
  for (const auto& c : cases) {
    const std::string end = c.lineEnd;
    files.Write("list.m3u", "#EXTM3U" + end + "a#b.mp3" + end + "song.mp3" + end + files / "other/x.mp3" + end);
    std::vector<std::string> entries;
    EXPECT_TRUE(ExpandPlaylistFile(files / "list.m3u", entries)) << c.name;
    EXPECT_EQ(entries, (std::vector<std::string>{files / "song.mp3", files / "other/x.mp3"})) << c.name;
  }
  std::vector<std::string> entries;
  EXPECT_FALSE(ExpandPlaylistFile(files / "missing.m3u", entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(JoinPlaylist({"/a", "/b c"}), "/a\n/b c\n");
  EXPECT_EQ(JoinPlaylist({}), "");
}

// Many editors save a playlist as UTF-8 with a byte-order mark. The mark
// is no part of the first line, whatever that line is; anywhere else it
// belongs to the name it starts.
TEST(PlaylistTextTest, AByteOrderMarkAtTheStartIsNoPartOfTheFirstLine) {
  PlaylistFiles files;
  const std::string mark = "\xEF\xBB\xBF";
  files.Touch(mark + "marked.mp3");
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"a relative first line", mark + "a.ogg\nb.mp3\n", {files / "a.ogg", files / "b.mp3"}},
      {"carriage returns and line feeds", mark + "a.ogg\r\nb.mp3\r\n", {files / "a.ogg", files / "b.mp3"}},
      {"no line feed at the end", mark + "c.wav", {files / "c.wav"}},
      {"an absolute first line", mark + files / "song.mp3" + "\n", {files / "song.mp3"}},
      {"a comment first", mark + "#EXTM3U\n#EXTINF:12,Title\nother/x.mp3\n", {files / "other/x.mp3"}},
      {"an empty first line", mark + "\nb.mp3\n", {files / "b.mp3"}},
      {"the mark alone", mark, {}},
      {"a name that begins with the mark, after the mark", mark + mark + "marked.mp3\n", {files / (mark + "marked.mp3")}},
      {"the mark of a later line is its name's", "a.ogg\n" + mark + "marked.mp3\n" + mark + "b.mp3\n",
       {files / "a.ogg", files / (mark + "marked.mp3")}},
  };
  for (const auto& c : cases) {
    const Expanded expanded = ExpandWritten(files, c.text);
    EXPECT_EQ(expanded.any, !c.expected.empty()) << c.name;
    EXPECT_EQ(expanded.entries, c.expected) << c.name;
    // Only a line naming no file is logged as dropped.
    const bool dropsOne = c.text.find("\n" + mark + "b.mp3") != std::string::npos;
    EXPECT_EQ(expanded.log.find("names no file") != std::string::npos, dropsOne) << c.name << ": " << expanded.log;
  }

  // The stored list is the module's own, written a name a line: a name there
  // that begins with the mark is the file's, as the engine reads it too.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(files.Path());
  std::vector<std::string> stored;
  EXPECT_TRUE(ParseStoredPlaylist(mark + "marked.mp3\n", stored));
  std::filesystem::current_path(before);
  EXPECT_EQ(stored, std::vector<std::string>{mark + "marked.mp3"});
}

// Text as UTF-16 in either byte order, behind its byte-order mark.
std::string Utf16(const std::u16string& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = char(unit >> 8), low = char(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

// Editors save "Unicode" text as UTF-16. Read as bytes, every line after the
// first would begin with a zero byte, and a name passed on as a C string ends
// there: the list's own folder would be found and the line kept whole.
TEST(PlaylistTextTest, AUtf16ListIsReadAsUtf16AndNoLineWithAZeroByteIsKept) {
  PlaylistFiles files;
  files.Touch("caf\xc3\xa9.mp3");
  files.Touch("\xF0\x9F\x8E\xB5.ogg");  // U+1F3B5, a surrogate pair in UTF-16
  const std::string zero(1, '\0');
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
    int zeroLines;  // lines logged as holding a zero byte
  } cases[] = {
      {"little-endian, CR LF", Utf16(u"a.ogg\r\nb.mp3\r\n", false), {files / "a.ogg", files / "b.mp3"}, 0},
      {"big-endian, LF", Utf16(u"a.ogg\nb.mp3\n", true), {files / "a.ogg", files / "b.mp3"}, 0},
      {"names beyond ASCII", Utf16(u"#EXTM3U\r\ncaf\u00e9.mp3\r\n\U0001F3B5.ogg\r\n", false),
       {files / "caf\xc3\xa9.mp3", files / "\xF0\x9F\x8E\xB5.ogg"}, 0},
      {"a line in a folder", Utf16(u"other/x.mp3\n", false), {files / "other/x.mp3"}, 0},
      {"a half character at the end is dropped", Utf16(u"a.ogg\nc.wav", false) + "\x00",
       {files / "a.ogg", files / "c.wav"}, 0},
      {"a lone surrogate names no file", Utf16(u"a.ogg\n\xD83C" u"b.mp3\nc.wav\n", false),
       {files / "a.ogg", files / "c.wav"}, 0},
      {"a zero character in a UTF-16 line", Utf16(std::u16string(u"a.ogg\nb.mp3") + u'\0' + u"junk\nc.wav\n", false),
       {files / "a.ogg", files / "c.wav"}, 1},
      {"a zero byte in a UTF-8 line", "a.ogg" + zero + "junk\nb.mp3\n" + zero + "\n", {files / "b.mp3"}, 2},
      {"UTF-16 without its mark is bytes", std::string("a\0.\0o\0g\0g\0\n\0", 12), {}, 2},
  };
  for (const auto& c : cases) {
    const Expanded expanded = ExpandWritten(files, c.text);
    EXPECT_EQ(expanded.any, !c.expected.empty()) << c.name;
    EXPECT_EQ(expanded.entries, c.expected) << c.name;
    for (const std::string& entry : expanded.entries) EXPECT_EQ(entry.find('\0'), std::string::npos) << c.name;
    int zeroLines = 0;
    for (size_t at = 0; (at = expanded.log.find("holds a zero byte", at)) != std::string::npos; ++at) ++zeroLines;
    EXPECT_EQ(zeroLines, c.zeroLines) << c.name << ": " << expanded.log;
  }
  const size_t logStart = g_Log.GetText().size();
  std::vector<std::string> entries;
  EXPECT_FALSE(ParsePlaylistText("a.ogg" + zero + "junk\n", files.Path() + "/", entries));
  EXPECT_NE(g_Log.GetText().find("Playlist line \"a.ogg\\x00junk\" holds a zero byte, which no file name holds; "
                                 "dropped\n",
                                 logStart),
            std::string::npos)
      << g_Log.GetText().substr(logStart);
}

std::string StoredPlaylist() {
  std::string text = "<missing>";
  ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "PlayList", text, true);
  return text;
}

// The stored value's byte count: 0 for an empty text, -1 when there is none.
long StoredPlaylistSize() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
  DWORD type = 0, size = 0;
  const LSTATUS status = RegQueryValueExA(key, "PlayList", nullptr, &type, nullptr, &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? long(size) : -1;
}

class PlaylistDialogTest : public ::testing::Test {
 protected:
  PlaylistDialogTest() : m_Languages("", CLanguageTable::kModuleResource) {}

  CPlaylistDlg& Open(const std::vector<std::vector<std::string>>& choices = {}) {
    m_Choices = choices;
    m_pDialog = std::make_unique<CPlaylistDlg>(m_Languages, kProductTitle);
    PlaylistDialogHost host;
    host.chooseFiles = [this](const std::vector<FileFilter>& filters) -> std::optional<std::vector<std::string>> {
      m_Filters = filters;
      if (m_Choices.empty()) return std::nullopt;
      std::vector<std::string> chosen = m_Choices.front();
      m_Choices.erase(m_Choices.begin());
      return chosen;
    };
    host.showError = [this](const std::string& text, const std::string& caption) {
      m_Errors.push_back(caption + ": " + text);
    };
    m_pDialog->SetHost(host);
    m_pDialog->OnInitDialog();
    return *m_pDialog;
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (const ListItem& item : m_pDialog->Item(IDC_PLAYLIST).items) rows.push_back(item.text);
    return rows;
  }

  win32_testing::TempRegistry m_Registry;
  PlaylistFiles m_Files;
  CLanguageTable m_Languages;
  std::unique_ptr<CPlaylistDlg> m_pDialog;
  std::vector<std::vector<std::string>> m_Choices;
  std::vector<FileFilter> m_Filters;
  std::vector<std::string> m_Errors;
};

TEST_F(PlaylistDialogTest, ShowsExistingEntriesAndOkStoresThem) {
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "PlayList",
                                m_Files / "a.ogg" + "\n" + m_Files / "deleted.mp3" + "\n" + m_Files / "c.wav" + "\n",
                                true),
            S_OK);
  CPlaylistDlg& dialog = Open();
  EXPECT_EQ(dialog.Caption(), "Playlist");
  EXPECT_EQ(Rows(), (std::vector<std::string>{m_Files / "a.ogg", m_Files / "c.wav"}));
  EXPECT_EQ(dialog.Entries(), Rows());
  dialog.UserClick(kIdOk);
  EXPECT_TRUE(dialog.Ended());
  EXPECT_EQ(StoredPlaylist(), m_Files / "a.ogg" + "\n" + m_Files / "c.wav" + "\n");
}

TEST_F(PlaylistDialogTest, AddExpandsLowerCaseM3uOnlyAndKeepsTheChosenOrder) {
  m_Files.Write("list.m3u", "#EXTM3U\r\nsong.mp3\r\n");
  m_Files.Write("LIST.M3U", "song.mp3\n");
  m_Files.Write("radio.pls", "[playlist]\n");
  CPlaylistDlg& dialog = Open({{m_Files / "c.wav", m_Files / "a.ogg", m_Files / "b.mp3"},
                               {m_Files / "list.m3u", m_Files / "LIST.M3U", m_Files / "radio.pls"}});
  dialog.UserClick(IDC_ADD);
  dialog.UserClick(IDC_ADD);
  dialog.UserClick(IDC_ADD);  // cancelled: nothing added
  const std::vector<std::string> expected = {m_Files / "c.wav",   m_Files / "a.ogg",    m_Files / "b.mp3",
                                             m_Files / "song.mp3", m_Files / "LIST.M3U", m_Files / "radio.pls"};
  EXPECT_EQ(Rows(), expected);
  EXPECT_EQ(dialog.Entries(), expected);

  ASSERT_EQ(m_Filters.size(), 8u);
  EXPECT_EQ(m_Filters[0].description, "All supported files (*.m3u,*.pls;*.mp3;*.wma;*.ogg;*.flac;*.wav;*.mid)");
  EXPECT_EQ(m_Filters[0].patterns, "*.m3u;*.pls;*.mp3;*.wma;*.ogg;*.flac;*.wav;*.mid");
  EXPECT_EQ(m_Filters[1].description, "Playlist Files (*.m3u,*.pls)");
  EXPECT_EQ(m_Filters[7].description, "MIDI File (*.mid)");
  EXPECT_EQ(m_Filters[7].patterns, "*.mid");
}

// A UTF-16 list adds its music, and the stored list and the list shown
// when the dialog opens again hold the same names. The store's reader ends a
// value at a zero byte; its byte count shows one stored.
TEST_F(PlaylistDialogTest, AUtf16ListAddsItsFilesAndNothingWithAZeroByteIsStored) {
  m_Files.Write("list.m3u", Utf16(u"a.ogg\r\nb.mp3\r\n", false));
  m_Files.Write("zero.m3u", "c.wav" + std::string(1, '\0') + "junk\nsong.mp3\n");
  CPlaylistDlg& dialog = Open({{m_Files / "list.m3u", m_Files / "zero.m3u"}});
  dialog.UserClick(IDC_ADD);
  const std::vector<std::string> expected = {m_Files / "a.ogg", m_Files / "b.mp3", m_Files / "song.mp3"};
  EXPECT_EQ(Rows(), expected);
  dialog.UserClick(kIdOk);
  const std::string stored = JoinPlaylist(expected);
  EXPECT_EQ(StoredPlaylist(), stored);
  EXPECT_EQ(StoredPlaylistSize(), long(stored.size()));
  Open();
  EXPECT_EQ(Rows(), expected);
}

TEST_F(PlaylistDialogTest, RemoveTakesEverySelectedRow) {
  CPlaylistDlg& dialog = Open({{m_Files / "a.ogg", m_Files / "b.mp3", m_Files / "c.wav", m_Files / "song.mp3"}});
  dialog.UserClick(IDC_ADD);
  dialog.UserClick(IDC_REMOVE);  // nothing selected
  EXPECT_EQ(Rows().size(), 4u);
  dialog.UserSelectRows(IDC_PLAYLIST, {0, 2});
  dialog.UserClick(IDC_REMOVE);
  const std::vector<std::string> expected = {m_Files / "b.mp3", m_Files / "song.mp3"};
  EXPECT_EQ(Rows(), expected);
  EXPECT_EQ(dialog.Entries(), expected);
}

TEST_F(PlaylistDialogTest, CancelWritesNothingAndOkWithNoEntriesStoresAnEmptyText) {
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "PlayList", m_Files / "a.ogg" + "\n", true), S_OK);
  CPlaylistDlg& cancelled = Open();
  cancelled.UserSelectRows(IDC_PLAYLIST, {0});
  cancelled.UserClick(IDC_REMOVE);
  cancelled.UserClick(kIdCancel);
  EXPECT_EQ(StoredPlaylist(), m_Files / "a.ogg" + "\n");

  CPlaylistDlg& emptied = Open();
  emptied.UserSelectRows(IDC_PLAYLIST, {0});
  emptied.UserClick(IDC_REMOVE);
  emptied.UserClick(kIdOk);
  EXPECT_EQ(StoredPlaylistSize(), 0);
}

TEST_F(PlaylistDialogTest, FailedWriteShowsTheErrorAndKeepsTheDialogOpen) {
  CPlaylistDlg& dialog = Open({{m_Files / "a.ogg", m_Files / "b.mp3"}});
  dialog.UserClick(IDC_ADD);
  // A registry folder that is a plain file: nothing can be written there.
  const std::string registry = getenv("QUILLOMER_REGISTRY_DIR");
  win32_testing::TempFolder folder("unwritable");
  const std::string blocker = folder / "file";
  std::ofstream(blocker) << "x";
  setenv("QUILLOMER_REGISTRY_DIR", blocker.c_str(), 1);
  dialog.UserClick(kIdOk);
  EXPECT_FALSE(dialog.Ended());
  ASSERT_EQ(m_Errors.size(), 1u);
  EXPECT_EQ(m_Errors[0].rfind("Error!: Error writing to the system registry.", 0), 0u) << m_Errors[0];
  EXPECT_EQ(Rows(), (std::vector<std::string>{m_Files / "a.ogg", m_Files / "b.mp3"}));

  // Once the store can be written again, OK stores the list and ends.
  setenv("QUILLOMER_REGISTRY_DIR", registry.c_str(), 1);
  dialog.UserClick(kIdOk);
  EXPECT_TRUE(dialog.Ended());
  EXPECT_EQ(m_Errors.size(), 1u);
  EXPECT_EQ(StoredPlaylist(), m_Files / "a.ogg" + "\n" + m_Files / "b.mp3" + "\n");
}

// What the open-file dialog's list asks a filter about one file: GIO's
// information on it, with the fields the filter says it needs, as GTK 3's
// file list fills them (the name shown always; the path, a full one, and the
// MIME type only when asked for). Also gives the name shown.
bool ChooserShows(GtkFileFilter* filter, const std::string& path, std::string* shownName = nullptr) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* facts =
      g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME "," G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                        G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  if (!facts) {
    g_object_unref(file);
    ADD_FAILURE() << "GIO knows nothing of " << path;
    return false;
  }
  const GtkFileFilterFlags needed = gtk_file_filter_get_needed(filter);
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = g_file_info_get_display_name(facts);
  char* mimeType = nullptr;
  char* filename = nullptr;
  char* uri = nullptr;
  if ((needed & GTK_FILE_FILTER_MIME_TYPE) && g_file_info_get_content_type(facts) &&
      (mimeType = g_content_type_get_mime_type(g_file_info_get_content_type(facts)))) {
    info.mime_type = mimeType;
    info.contains = GtkFileFilterFlags(info.contains | GTK_FILE_FILTER_MIME_TYPE);
  }
  if ((needed & GTK_FILE_FILTER_FILENAME) && (filename = g_file_get_path(file))) {
    info.filename = filename;
    info.contains = GtkFileFilterFlags(info.contains | GTK_FILE_FILTER_FILENAME);
  }
  if ((needed & GTK_FILE_FILTER_URI) && (uri = g_file_get_uri(file))) {
    info.uri = uri;
    info.contains = GtkFileFilterFlags(info.contains | GTK_FILE_FILTER_URI);
  }
  if (shownName) *shownName = info.display_name;
  const bool shown = gtk_file_filter_filter(filter, &info);
  g_free(mimeType);
  g_free(filename);
  g_free(uri);
  g_object_unref(facts);
  g_object_unref(file);
  return shown;
}

// A file name is bytes: one that is not UTF-8 (Latin-1 "cafe" with an acute
// e here) is shown by GTK under a made-up name, yet the filters take it by
// its own name, as a path typed into the list is taken.
TEST_F(PlaylistDialogTest, TheChoosersFiltersTakeFilesByTheirNamesOnDisk) {
  const std::string latin1 = "caf\xe9";
  for (const std::string& name : {latin1 + ".mp3", latin1 + ".txt", latin1 + ".M3U", std::string("caf\xc3\xa9.ogg"),
                                  std::string("LOUD.FLAC"), std::string("notes.txt"), std::string("song.mp3.txt")})
    m_Files.Touch(name);
  std::string shown;
  GtkFileFilter* any = g_object_ref_sink(NewGtkFileFilter({"any", "*"}));
  EXPECT_TRUE(ChooserShows(any, m_Files / (latin1 + ".mp3"), &shown));
  g_object_unref(any);
  ASSERT_NE(shown, latin1 + ".mp3") << "GTK shows the Latin-1 name as it is";

  Open();
  const std::vector<FileFilter> filters = m_pDialog->Filters();
  ASSERT_EQ(filters.size(), 8u);
  const size_t kAll = 0, kPlaylists = 1, kMp3 = 2, kOgg = 4, kFlac = 5;
  const struct {
    const char* name;
    std::string file;
    size_t filter;
    bool shown;
  } cases[] = {
      {"a Latin-1 name among all supported files", latin1 + ".mp3", kAll, true},
      {"a Latin-1 name among the MP3 files", latin1 + ".mp3", kMp3, true},
      {"a Latin-1 name among the playlists, its ending in capitals", latin1 + ".M3U", kPlaylists, true},
      {"a Latin-1 name that is no music", latin1 + ".txt", kAll, false},
      {"a Latin-1 MP3 file among the playlists", latin1 + ".mp3", kPlaylists, false},
      {"a UTF-8 name", "caf\xc3\xa9.ogg", kAll, true},
      {"a UTF-8 name among the Ogg files", "caf\xc3\xa9.ogg", kOgg, true},
      {"an ending in capitals", "LOUD.FLAC", kFlac, true},
      {"no music", "notes.txt", kAll, false},
      {"a music ending inside the name", "song.mp3.txt", kAll, false},
  };
  for (const auto& c : cases) {
    GtkFileFilter* filter = g_object_ref_sink(NewGtkFileFilter(filters[c.filter]));
    EXPECT_EQ(ChooserShows(filter, m_Files / c.file, &shown), c.shown)
        << c.name << ": \"" << shown << "\" under \"" << filters[c.filter].description << "\"";
    g_object_unref(filter);
  }

  // A file GTK has no local path for is judged by the name it shows.
  GtkFileFilter* all = g_object_ref_sink(NewGtkFileFilter(filters[kAll]));
  for (const auto& [name, expected] : {std::pair<const char*, bool>{"radio.mp3", true}, {"radio.html", false}}) {
    GtkFileFilterInfo remote{};
    remote.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    remote.display_name = name;
    EXPECT_EQ(bool(gtk_file_filter_filter(all, &remote)), expected) << name;
  }
  g_object_unref(all);
}

// The stored list keeps a name a line: a name holding a line break would
// come back as other names that exist nowhere. Such a name is refused at
// "Add...", with one message naming each, escaped so it can be read; the
// others of the choice are added, and all that is stored reads back whole.
TEST_F(PlaylistDialogTest, ANameTheStoredListCannotKeepIsRefusedAndNamed) {
  const struct {
    const char* name;
    std::string file;
    bool kept;
    const char* shown;  // in the message, after the folder
  } cases[] = {
      {"a line feed", "two\nlines.mp3", false, "two\\nlines.mp3"},
      {"a line feed at the end", "end.mp3\n", false, "end.mp3\\n"},
      {"a carriage return and line feed", "dos\r\nname.ogg", false, "dos\\r\\nname.ogg"},
      {"a carriage return at the end", "cr.wav\r", false, "cr.wav\\r"},
      {"a line feed beside a Latin-1 byte, a tab and a backslash", "caf\xe9\t\\\n.mp3", false,
       "caf\\xE9\\t\\\\\\n.mp3"},
      {"a line feed beside UTF-8", "caf\xc3\xa9\n.mp3", false, "caf\xc3\xa9\\n.mp3"},
      {"a carriage return inside", "in\rside.mp3", true, nullptr},
      {"a comment sign and blanks", "# not a comment .mp3", true, nullptr},
  };
  std::vector<std::string> chosen = {m_Files / "a.ogg"};
  for (const auto& c : cases) {
    m_Files.Touch(c.file);
    chosen.push_back(m_Files / c.file);
  }
  // A playlist file in a folder whose name holds a line feed gives such
  // names too.
  std::filesystem::create_directory(m_Files / "folder\nwith a break");
  m_Files.Touch("folder\nwith a break/x.mp3");
  m_Files.Write("folder\nwith a break/list.m3u", "x.mp3\n");
  chosen.push_back(m_Files / "folder\nwith a break/list.m3u");

  CPlaylistDlg& dialog = Open({chosen});
  dialog.UserClick(IDC_ADD);
  std::vector<std::string> expected = {m_Files / "a.ogg"};
  for (const auto& c : cases)
    if (c.kept) expected.push_back(m_Files / c.file);
  EXPECT_EQ(dialog.Entries(), expected);
  EXPECT_EQ(Rows(), expected);
  ASSERT_EQ(m_Errors.size(), 1u) << "one message for the whole choice";
  const std::string& message = m_Errors[0];
  EXPECT_EQ(message.rfind("Error!: The playlist keeps one file name a line", 0), 0u) << message;
  for (const auto& c : cases) {
    const std::string named = "\n" + m_Files.Path() + "/" + (c.shown ? c.shown : c.file.c_str());
    EXPECT_EQ(message.find(named) != std::string::npos, !c.kept) << c.name << ": " << message;
  }
  EXPECT_NE(message.find("\n" + m_Files.Path() + "/folder\\nwith a break/x.mp3"), std::string::npos) << message;
  EXPECT_EQ(message.find('\r'), std::string::npos) << "every break is escaped: " << message;

  // What is stored comes back as it was added, here and in a new dialog.
  dialog.UserClick(kIdOk);
  ASSERT_TRUE(dialog.Ended());
  std::vector<std::string> readBack;
  ParseStoredPlaylist(StoredPlaylist(), readBack);
  EXPECT_EQ(readBack, expected);
  Open();
  EXPECT_EQ(Rows(), expected);
}

// The refusal is told in the dialog's language; the name it gives stays as
// it is on disk (UTF-8), whatever the language's code page can write.
TEST_F(PlaylistDialogTest, TheRefusalIsToldInTheDialogsLanguage) {
  const std::string file = "Песня\ncafé €.mp3";
  m_Files.Touch(file);
  const std::string named = "\n\n" + m_Files.Path() + "/Песня\\ncafé €.mp3";
  const struct {
    const char* language;
    const char* caption;
    const char* told;
  } cases[] = {
      {"en", "Error!", "The playlist keeps one file name a line, so a name that holds a line break cannot be added to it:"},
      {"de", "Fehler!",
       "Die Wiedergabeliste speichert einen Dateinamen pro Zeile. Ein Name mit einem Zeilenumbruch kann deshalb nicht "
       "hinzugefügt werden:"},
      {"ru", "Ошибка!",
       "Список воспроизведения хранит по одному имени файла в строке, поэтому имя с переводом строки добавить в него "
       "нельзя:"},
      {"fr", "Erreur !",
       "La liste de lecture enregistre un nom de fichier par ligne : un nom contenant un saut de ligne ne peut donc pas "
       "y être ajouté :"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(m_Languages.SelectLanguage(c.language)) << c.language;
    m_Errors.clear();
    Open({{m_Files / file}}).UserClick(IDC_ADD);
    ASSERT_EQ(m_Errors.size(), 1u) << c.language;
    EXPECT_EQ(m_Errors[0], std::string(c.caption) + ": " + c.told + named) << c.language;
  }
}

// The list's text reaches the log only escaped: a line holding a terminal's
// control sequence (ESC, or the C1 CSI) cleared and coloured the terminal
// through the module's standard error, a bidi override turned the line
// around, and a line in another encoding left the log no UTF-8.
TEST(PlaylistTextTest, LinesAndFileNamesAreLoggedEscaped) {
  PlaylistFiles files;
  const struct {
    const char* name;
    std::string line;
    std::string shown;
  } cases[] = {
      {"terminal control", "\033[2J\033[31mgone.wav", "\\x1B[2J\\x1B[31mgone.wav"},
      {"CP1252", "Caf\xE9.wav", "Caf\\xE9.wav"},
      {"C1 CSI", "\xC2\x9B" "2J\xC2\x9B" "31mgone.wav", "\\u009B2J\\u009B31mgone.wav"},
      {"bidi override", "song\xE2\x80\xAEvaw.ogg", "song\\u202Evaw.ogg"},
      {"UTF-8 stays", "caf\xC3\xA9 \xD0\xAF.wav", "caf\xC3\xA9 \xD0\xAF.wav"},
  };
  for (const auto& c : cases) {
    const Expanded expanded = ExpandWritten(files, "a.ogg\n" + c.line + "\n");
    EXPECT_EQ(expanded.entries, std::vector<std::string>{files / "a.ogg"}) << c.name;
    EXPECT_EQ(test_support::WithoutLogStamps(expanded.log), "Playlist entry \"" + c.shown + "\" names no file; dropped\n")
        << c.name;

    const size_t logStart = g_Log.GetText().size();
    std::vector<std::string> entries;
    EXPECT_FALSE(ExpandPlaylistFile(files / (c.line + ".m3u"), entries)) << c.name;
    EXPECT_EQ(test_support::WithoutLogStamps(g_Log.GetText().substr(logStart)),
              "Playlist file " + (files / (c.shown + ".m3u")) + " cannot be read\n")
        << c.name;
  }
}

TEST_F(PlaylistDialogTest, TranslatesItsButtons) {
  ASSERT_TRUE(m_Languages.SelectLanguage("fr"));
  CPlaylistDlg& dialog = Open();
  EXPECT_NE(dialog.Item(IDC_REMOVE).text, "Remove");
  EXPECT_EQ(dialog.Item(kIdCancel).text, "Annuler");
}
}  // namespace
