/*
 * Checks the settings tree and the single-text registry helpers against a temporary registry.
 * Typed values are written as texts with a numeric prefix, 1 for float, 2 for int and 3 for
 * string, and a fresh tree must read the same types back. Two small helpers store and fetch raw
 * texts without the tree, so that the stored form and the tree's reading of it are checked apart.
 * Other tests cover what happens to defaults, foreign values, bad numbers and saves that fail.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "settings/Product.h"
#include "settings/RegistryTree.h"
#include "test_support/LogText.h"
#include "utils/Log.h"
#include "win32_testing/TempFolder.h"

namespace {
const std::string kKey = frontend::kSettingsKey;

// Stores the bytes exactly as given, adding no terminator, so a case can hold what the tree itself
// would not write, such as a zero byte or a REG_DWORD. A failed ASSERT returns only from this
// helper: the test is marked failed, but its caller runs on.
void StoreRaw(const std::string& key, const std::string& name, const std::string& bytes, DWORD type = REG_SZ) {
  HKEY handle;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(handle, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                           DWORD(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(handle);
}

// The result code is dropped on purpose of the marker: a failed read leaves the text alone, so
// "<missing>" comes back when the name is not stored.
std::string Raw(const std::string& key, const std::string& name) {
  std::string text = "<missing>";
  ReadRegistryString(HKEY_LOCAL_MACHINE, key, name, text, true);
  return text;
}

// GoogleTest builds a new fixture for each test, so each one gets its own registry and sees
// nothing that another stored.
class SettingsStoreTest : public ::testing::Test {
 protected:
  win32_testing::TempRegistry m_Registry;
};
}  // namespace

TEST_F(SettingsStoreTest, EveryTypeWritesItsTextAndReadsBack) {
  CRegistryTree tree;
  tree.GetValue("a") = CRegistryValue(0.5f);
  tree.GetValue("b") = CRegistryValue(50);
  tree.GetValue("c") = CRegistryValue("de");
  tree.GetValue("d/e") = CRegistryValue(1);
  tree.GetValue("negative") = CRegistryValue(-7);
  // Shares the int prefix: all 32 bits set are written as "2: -1", and GetUInt turns the -1 read
  // back into 4294967295 again.
  tree.GetValue("unsigned") = CRegistryValue(4294967295u);
  tree.GetValue("small") = CRegistryValue(-0.25f);
  tree.GetValue("cleared") = CRegistryValue("");
  // Asking for a path creates it as an unset entry. Write leaves such entries out, so the name
  // must be missing both from the registry and from the tree read back.
  tree.GetValue("unset");
  ASSERT_TRUE(tree.Write(HKEY_LOCAL_MACHINE, kKey));

  // The key column is appended to the settings key: the path "d/e" becomes the value "e" in the
  // subkey "d".
  const struct {
    const char* key;
    const char* name;
    const char* text;
  } stored[] = {
      {"", "a", "1: 0.500000"},     {"", "b", "2: 50"},          {"", "c", "3: de"},
      {"\\d", "e", "2: 1"},         {"", "negative", "2: -7"},   {"", "unsigned", "2: -1"},
      {"", "small", "1: -0.250000"}, {"", "cleared", "3: "},      {"", "unset", "<missing>"},
  };
  for (const auto& s : stored) EXPECT_EQ(Raw(kKey + s.key, s.name), s.text) << s.name;

  CRegistryTree back;
  ASSERT_TRUE(back.Read(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(back.GetValue("a").GetType(), CRegistryValue::kFloat);
  EXPECT_FLOAT_EQ(back.GetValue("a").GetFloat(), 0.5f);
  EXPECT_EQ(back.GetValue("b").GetInt(), 50);
  EXPECT_EQ(back.GetValue("c").GetString(), "de");
  // Has to come before GetValue("d/e"), which would create a missing path and so hide that the
  // subkey was never read.
  ASSERT_TRUE(back.HasValue("d", CRegistryValue::kTree));
  EXPECT_EQ(back.GetValue("d/e").GetInt(), 1);
  EXPECT_EQ(back.GetValue("negative").GetInt(), -7);
  EXPECT_EQ(back.GetValue("unsigned").GetUInt(), 4294967295u);
  EXPECT_FLOAT_EQ(back.GetValue("small").GetFloat(), -0.25f);
  // An emptied text is kept as empty, not left at what was stored before.
  EXPECT_TRUE(back.HasValue("cleared", CRegistryValue::kString));
  EXPECT_EQ(back.GetValue("cleared").GetString(), "");
  EXPECT_FALSE(back.HasValue("unset", CRegistryValue::kUnset));
}

TEST_F(SettingsStoreTest, StoredTextsReadAsTheFormatSays) {
  const std::string longText(5000, 'x');
  // Numbers follow C notation, so "010" is 8 and "0x10" is 16. "2:1" is skipped because the blank
  // after the colon belongs to the prefix, and 99999999999 because it is beyond the int limit of
  // 2147483647. The explicit length 5 keeps the zero byte that a plain C string would lose.
  const struct {
    const char* name;
    std::string stored;
    unsigned type;  // kUnset: skipped, the default (int 99) stays
    std::string expected;
  } cases[] = {
      {"octal", "2: 010", CRegistryValue::kInt, "8"},
      {"hex", "2: 0x10", CRegistryValue::kInt, "16"},
      {"signed", "2: -3", CRegistryValue::kInt, "-3"},
      {"with terminator", std::string("2: 5\0", 5), CRegistryValue::kInt, "5"},
      {"float", "1: 2.5", CRegistryValue::kFloat, "2.5"},
      {"tab ends text", "3:  a\tb", CRegistryValue::kString, "a"},
      {"long text read whole", "3: " + longText, CRegistryValue::kString, longText},
      {"cleared text", "3: ", CRegistryValue::kString, ""},
      {"unknown code", "7: 1", CRegistryValue::kUnset, ""},
      {"no blank", "2:1", CRegistryValue::kUnset, ""},
      {"no prefix", "hello", CRegistryValue::kUnset, ""},
      {"not a number", "2: many", CRegistryValue::kUnset, ""},
      {"no number", "1: ", CRegistryValue::kUnset, ""},
      {"too big", "2: 99999999999", CRegistryValue::kUnset, ""},
  };
  for (const auto& c : cases) StoreRaw(kKey, c.name, c.stored);

  CRegistryTree tree;
  // Each name starts as the int 99, so a skipped value can be told from one misread as 0. It also
  // shows that a stored float or string replaces the type of the default, not just its content.
  for (const auto& c : cases) tree.GetValue(c.name) = CRegistryValue(99);
  ASSERT_TRUE(tree.Read(HKEY_LOCAL_MACHINE, kKey));
  for (const auto& c : cases) {
    const CRegistryValue& value = tree.GetValue(c.name);
    if (c.type == CRegistryValue::kUnset) {
      EXPECT_EQ(value.GetType(), CRegistryValue::kInt) << c.name;
      EXPECT_EQ(value.GetInt(), 99) << c.name;
      continue;
    }
    ASSERT_EQ(value.GetType(), c.type) << c.name;
    if (c.type == CRegistryValue::kInt) {
      EXPECT_EQ(std::to_string(value.GetInt()), c.expected) << c.name;
    } else if (c.type == CRegistryValue::kFloat) {
      EXPECT_FLOAT_EQ(value.GetFloat(), std::stof(c.expected)) << c.name;
    } else {
      EXPECT_EQ(value.GetString(), c.expected) << c.name;
    }
  }
  // A malformed number is logged with its name; a foreign prefix is not an error.
  const std::string log = g_Log.GetText();
  EXPECT_NE(log.find("\"not a number\""), std::string::npos);
  EXPECT_NE(log.find("\"too big\""), std::string::npos);
  EXPECT_EQ(log.find("\"no prefix\""), std::string::npos);
}

// A stored value that is no number reaches the log escaped, and so does its
// name: both are whatever the registry holds.
TEST_F(SettingsStoreTest, AValueThatIsNoNumberIsLoggedEscaped) {
  // C2 9B and E2 80 AE are valid UTF-8 for the control characters U+009B and U+202E, while the
  // lone E9 is not valid and must be shown as a byte. The literal is split before "31m" because a
  // hex escape would take the digits that follow as its own.
  StoreRaw(kKey, "Volume\x1B[2J", "2: \xC2\x9B" "31m\xE2\x80\xAE\xE9");
  // The log is global and may already hold lines from other tests, so only what is added from here
  // on is examined.
  const size_t logStart = g_Log.GetText().size();
  CRegistryTree tree;
  ASSERT_TRUE(tree.Read(HKEY_LOCAL_MACHINE, kKey));
  const std::string log = g_Log.GetText().substr(logStart);
  EXPECT_NE(log.find("Setting \"Volume\\x1B[2J\" of " + kKey +
                     " holds \"2: \\u009B31m\\u202E\\xE9\", not a whole number; keeping it unset\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(test_support::UnsafeLogText(log), "");
}

TEST_F(SettingsStoreTest, PlainValuesNeverEnterTheTreeAndSurviveAWrite) {
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "PlayList", "/music/a.ogg\n/music/b.ogg\n", true), S_OK);
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "AppPath", "/opt/quillomer", true), S_OK);
  CRegistryTree tree;
  ASSERT_TRUE(tree.Read(HKEY_LOCAL_MACHINE, kKey));
  // Without a numeric prefix a text is not a tree value, so Read passes it by. Write then touches
  // just the names in the tree, which is why the two plain texts outlive it.
  EXPECT_TRUE(tree.Entries().empty());
  tree.GetValue("ShowFPS") = CRegistryValue(1);
  ASSERT_TRUE(tree.Write(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(Raw(kKey, "PlayList"), "/music/a.ogg\n/music/b.ogg\n");
  EXPECT_EQ(Raw(kKey, "AppPath"), "/opt/quillomer");
  EXPECT_EQ(Raw(kKey, "ShowFPS"), "2: 1");
}

// One save is one write of the settings file: a save that fails part way
// leaves every stored value as it was, and a save of many values replaces the
// file once (it used to rewrite it once per value).
TEST_F(SettingsStoreTest, ASaveIsOneWriteOfTheWholeFile) {
  CRegistryTree before;
  before.GetValue("a") = CRegistryValue(1);
  before.GetValue("z") = CRegistryValue(3);
  ASSERT_TRUE(before.Write(HKEY_LOCAL_MACHINE, kKey));

  // The bad key stands between "a" and "z" both by name and by order of insertion. A save that
  // wrote as it went would already have changed "a" to "2: 10" when it failed.
  CRegistryTree failing;
  failing.GetValue("a") = CRegistryValue(10);
  failing.GetValue(std::string(300, 'm') + "/x") = CRegistryValue(1);  // a key name longer than 255 fails
  failing.GetValue("z") = CRegistryValue(30);
  EXPECT_FALSE(failing.Write(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(Raw(kKey, "a"), "2: 1") << "nothing of a failed save is written";
  EXPECT_EQ(Raw(kKey, "z"), "2: 3");

  // Non-blocking, so that the read loop below ends once the queue is empty instead of waiting for
  // ever. The watch starts after the earlier saves and thus counts only the next one; IN_MOVED_TO
  // reports a file renamed into the folder, which is how a replacement arrives.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, m_Registry.Path().c_str(), IN_MOVED_TO), 0);
  CRegistryTree many;
  for (int i = 0; i < 100; ++i) many.GetValue("Value" + std::to_string(i)) = CRegistryValue(i);
  many.GetValue("Sub/One") = CRegistryValue(1.5f);
  many.GetValue("Sub/Deeper/Two") = CRegistryValue("two");
  ASSERT_TRUE(many.Write(HKEY_LOCAL_MACHINE, kKey));
  int replacements = 0;
  alignas(struct inotify_event) char buffer[8192];
  ssize_t n;
  // One read can return several events of different lengths. Each is a fixed header followed by
  // len bytes of name, so the step must add both; len is 0 when there is no name to compare.
  while ((n = read(watch, buffer, sizeof(buffer))) > 0)
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(at);
      if (event->len && std::string(event->name) == "local-machine.registry") ++replacements;
      at += sizeof(struct inotify_event) + event->len;
    }
  close(watch);
  // 102 values spread over three keys, yet a single rename.
  EXPECT_EQ(replacements, 1);
  EXPECT_EQ(Raw(kKey, "Value99"), "2: 99");
  EXPECT_EQ(Raw(kKey + "\\Sub\\Deeper", "Two"), "3: two");
}

TEST_F(SettingsStoreTest, PathsCreateWalkAndRefuse) {
  CRegistryTree tree;
  // The first GetValue creates "x" unset, which reads as 0. That is why HasValue then finds it as
  // kUnset but not as kInt.
  EXPECT_EQ(tree.GetValue("x").GetType(), CRegistryValue::kUnset);
  EXPECT_EQ(tree.GetValue("x").GetInt(), 0);
  EXPECT_FALSE(tree.HasValue("x", CRegistryValue::kInt));
  EXPECT_TRUE(tree.HasValue("x", CRegistryValue::kUnset));

  tree.GetValue("a") = CRegistryValue(3);
  // "a" holds an int and cannot have children. GetValue throws rather than replace it with a tree,
  // while HasValue simply answers false.
  EXPECT_THROW(tree.GetValue("a/b"), Node::KeyNotFound);
  EXPECT_FALSE(tree.HasValue("a/b", CRegistryValue::kInt));
  EXPECT_EQ(&tree.GetValue("a/"), &tree.GetValue("a"));  // a trailing "/" names its head

  tree.GetValue("s/t/u") = CRegistryValue(2.0f);
  EXPECT_TRUE(tree.HasValue("s", CRegistryValue::kTree));
  EXPECT_TRUE(tree.HasValue("s/t/u", CRegistryValue::kFloat));
  // Paths in a subtree are relative to it, so "s/t/u" is "t/u" from there.
  EXPECT_EQ(tree.GetValue("s").GetTree()->GetValue("t/u").GetFloat(), 2.0f);

  // Each getter answers only for its own type.
  const CRegistryValue text("5");
  EXPECT_EQ(text.GetInt(), 0);
  EXPECT_EQ(text.GetFloat(), 0.0f);
  EXPECT_EQ(text.GetTree(), nullptr);
  EXPECT_EQ(CRegistryValue(5).GetString(), "");

  tree.Clear();
  EXPECT_TRUE(tree.Entries().empty());
}

TEST_F(SettingsStoreTest, ReadOfAMissingKeyKeepsTheDefaults) {
  CRegistryTree tree;
  tree.GetValue("GammaControl") = CRegistryValue(50);
  // Nothing has been stored under the key yet. False together with an untouched tree lets a caller
  // fill in defaults first and read over them.
  EXPECT_FALSE(tree.Read(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(tree.GetValue("GammaControl").GetInt(), 50);
}

TEST_F(SettingsStoreTest, SingleTextValues) {
  std::string text = "preset";
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, "Language", text, true), E_FAIL);
  EXPECT_EQ(text, "preset");

  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "Language", "3: ru", true), S_OK);
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, "Language", text, true), S_OK);
  EXPECT_EQ(text, "3: ru");
  EXPECT_EQ(Raw(kKey, "Language").size(), 5u);  // stored without a terminator

  // A single trailing zero byte is dropped: seven stored bytes read as the six characters
  // "140324". An empty value succeeds but leaves the caller's text as it was, and a value of
  // another type fails without touching it.
  const struct {
    const char* name;
    std::string bytes;
    DWORD type;
    HRESULT result;
    const char* expected;
  } cases[] = {
      {"with terminator", std::string("140324\0", 7), REG_SZ, S_OK, "140324"},
      {"empty", "", REG_SZ, S_OK, "preset"},
      {"not a text", std::string("\x01\x00\x00\x00", 4), REG_DWORD, E_FAIL, "preset"},
  };
  for (const auto& c : cases) {
    StoreRaw(kKey, c.name, c.bytes, c.type);
    // Reset for each case, or the "140324" read by the first would still be there when the next
    // expects "preset".
    text = "preset";
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, c.name, text, true), c.result) << c.name;
    EXPECT_EQ(text, c.expected) << c.name;
  }
  EXPECT_FALSE(IsRunningOnWow64());
}
