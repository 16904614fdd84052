// The playlist text as the playlist dialog stores it, read into music tracks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "SoundFixtures.h"
#include "sound/PlayList.h"
#include "win32_testing/TempFolder.h"

using win32_testing::TempFolder;

namespace {

// Copies the entries into a vector, so that a test compares the whole list, order included, in one
// assertion.
std::vector<std::string> Entries(const CPlayList& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.GetCount(); ++i) out.push_back(list.GetEntry(i));
  return out;
}

TEST(PlayListTest, KeepsExistingPathsInTextOrder) {
  TempFolder folder("playlist");
  const std::string ogg = folder / "a.ogg", mp3 = folder / "b.mp3", cr = folder / "c.ogg\r";
  // Both files must exist, since a line that names no existing path is skipped. One byte is
  // enough, as no test here decodes the files.
  for (const std::string& path : {ogg, mp3}) std::ofstream(path) << "x";
  std::filesystem::create_directory(folder / "album");
  const std::string longName(300, 'n');
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"comment, empty line, no final line feed", ogg + "\n#" + ogg + "\n\n" + mp3, {ogg, mp3}},
      {"missing file skipped, the rest kept", folder / "gone.ogg" + "\n" + mp3 + "\n", {mp3}},
      {"duplicates stay", ogg + "\n" + ogg + "\n", {ogg, ogg}},
      {"a folder passes", folder / "album" + "\n", {folder / "album"}},
      {"carriage return dropped as the dialog drops it", ogg + "\r\n" + mp3 + "\r\n", {ogg, mp3}},
      {"a line too long for a path is skipped, the rest read",
       std::string(5000, 'x') + "\n" + ogg + "\n", {ogg}},
      {"a zero byte is no path", ogg + std::string(1, '\0') + "tail\n" + mp3 + "\n", {mp3}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CPlayList list;
    // On a fresh list the result says whether the text gave an entry: false for the empty text,
    // true where one good line stands beside a bad one.
    EXPECT_EQ(ReadPlayList(list, c.text, ""), !c.expected.empty());
    EXPECT_EQ(Entries(list), c.expected);
  }
}

TEST(PlayListTest, RelativeLinesTryTheBaseFolderFirst) {
  TempFolder folder("playlist");
  std::ofstream(folder / "song.flac") << "x";
  // This file exists so that only the leading # can keep its line out of the list; without the
  // file, the line would be skipped as missing anyway.
  std::ofstream(folder / "#song.flac") << "x";
  CPlayList list;
  // The first line is a comment, though a file in the base folder has its name.
  EXPECT_TRUE(ReadPlayList(list, "#song.flac\nsong.flac\n", folder.Path() + "/"));
  // The entry is the full path under the base, not the text of the line.
  EXPECT_EQ(Entries(list), std::vector<std::string>{folder / "song.flac"});
  // An absolute line is never glued to the base.
  CPlayList absolute;
  EXPECT_TRUE(ReadPlayList(absolute, folder / "song.flac", "/nonexistent"));
  EXPECT_EQ(Entries(absolute), std::vector<std::string>{folder / "song.flac"});
}

TEST(PlayListTest, EntriesAppendToWhatTheListHolds) {
  TempFolder folder("playlist");
  std::ofstream(folder / "a.ogg") << "x";
  CPlayList list;
  list.Add("first");
  sound_fixtures::LogWatch log;
  // True although the text adds nothing: the list still holds "first", so the result tells whether
  // the list has entries and not whether this call added some.
  EXPECT_TRUE(ReadPlayList(list, "nothing-here.ogg\n", ""));
  EXPECT_EQ(list.GetCount(), 1u);
  EXPECT_TRUE(log.Has("nothing-here.ogg")) << "a skipped entry is logged";
}

}  // namespace
