// The benchmark controller: the options it declares and reports to the
// scripted test plug-in, the values it takes from it, and the options file
// those values are kept in between program starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchrove/Benchrove.h"
#include "benchrove/BenchroveController.h"
#include "test_support/Files.h"
#include "win32_testing/TempFolder.h"

namespace {
using test_support::ReadFile;

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// What the product adds before the engine's own options: one plain option
// and one that depends on another.
void AddProductOptions(CBenchroveController& controller) {
  brOptionRecord record;
  brInitOptionRecord(&record);
  record.type = BR_TYPE_BOOL;
  record.name = "EnableCaustic";
  record.value.boolean = 1;
  controller.AddOption(record);
  brInitOptionRecord(&record);
  record.type = BR_TYPE_BOOL;
  record.name = "DisableEnvBump";
  record.dependency.parent = "DisableBump";
  record.dependency.condition = 1;
  record.dependency.comparisonType = BR_TYPE_BOOL;
  controller.AddOption(record);
}

class BenchroveControllerTest : public ::testing::Test {
 protected:
  void TearDown() override { brShutdown(); }
  void Start(const std::string& body) {
    const std::string script = m_Folder / "script.txt";
    std::ofstream(script) << "output " << Output() << "\n" << body;
    brClientVersion version;
    ASSERT_EQ(brInit((std::string(QUILLOMER_BENCHROVE_PLUGIN) + ";" + script).c_str(), &version), 1);
  }
  std::string Output() const { return m_Folder / "plugin.txt"; }
  std::string OptionsPath() const { return m_Folder / "options.txt"; }

  win32_testing::TempFolder m_Folder{"benchrove"};
};

TEST_F(BenchroveControllerTest, OptionsAreDeclaredReportedReceivedAndKeptForTheNextStart) {
  CBenchroveController controller;
  controller.m_OptionsPath = OptionsPath();
  AddProductOptions(controller);
  controller.DeclareOptions();
  // No options file yet: the declared defaults.
  EXPECT_EQ(controller.GetOptionText("User/Resolution"), "1280x1024");
  EXPECT_TRUE(controller.GetOptionBool("User/HighQualityTextures"));
  EXPECT_FALSE(controller.GetOptionBool("User/DisableSound"));

  Start("value User/Resolution Enum 800x600\nvalue User/DisableSound Bool True\nvalue Level Float 0.1\n"
        "value Count Int -7\nvalue Name String hello\n");
  controller.DeclareAllOptions();
  controller.ReportOptionValues();
  controller.ReceiveOptionValues();

  const std::vector<std::string> seen = ReadLines(Output());
  const std::vector<std::string> expected = {
      "init " + (m_Folder / "script.txt") + " client 1.0.0.1",
      // Declared in record order, the product's first; values other than an
      // Enum's allowed one are offered as zero.
      "declare EnableCaustic Bool False",
      "declare DisableEnvBump Bool False if DisableBump 1 Bool False",
      "declare User/Resolution Enum 800x600",
      "declare User/Resolution Enum 1024x768",
      "declare User/Resolution Enum 1280x1024",
      "declare User/DisableSound Bool False",
      "declare User/DisableMusic Bool False",
      "declare User/HighQualityTextures Bool False",
      // Reported in name order with the current values.
      "report DisableEnvBump Bool False",
      "report EnableCaustic Bool True",
      "report User/DisableMusic Bool False",
      "report User/DisableSound Bool False",
      "report User/HighQualityTextures Bool True",
      "report User/Resolution Enum 1280x1024",
      "value User/Resolution",
      "value User/DisableSound",
      "value Level",
      "value Count",
      "value Name",
      "no more values",
  };
  EXPECT_EQ(seen, expected);

  const std::string kept =
      "Count;Int;-7\n"
      "DisableEnvBump;Bool;False\n"
      "EnableCaustic;Bool;True\n"
      "Level;Float;0.100000\n"
      "Name;String;hello\n"
      "User/DisableMusic;Bool;False\n"
      "User/DisableSound;Bool;True\n"
      "User/HighQualityTextures;Bool;True\n"
      "User/Resolution;Enum;800x600\n";
  EXPECT_EQ(ReadFile(OptionsPath()), kept);
  EXPECT_FALSE(std::filesystem::exists(OptionsPath() + ".tmp"));

  // The next start finds the values before the plug-in is asked anything.
  CBenchroveController next;
  next.m_OptionsPath = OptionsPath();
  AddProductOptions(next);
  next.DeclareOptions();
  EXPECT_EQ(next.GetOptionText("User/Resolution"), "800x600");
  EXPECT_TRUE(next.GetOptionBool("User/DisableSound"));
  EXPECT_EQ(next.GetOptionText("Name"), "hello");
  EXPECT_EQ(next.GetOptionType("Level"), BR_TYPE_FLOAT);
  EXPECT_EQ(next.OptionsText(), kept);
}

TEST_F(BenchroveControllerTest, OptionsFileLinesAndWhatTheyGive) {
  const struct {
    const char* name;
    const char* line;
    const char* kept;  // the options file's line afterwards; empty: none
  } cases[] = {
      {"an Enum", "User/Resolution;Enum;1024x768", "User/Resolution;Enum;1024x768\n"},
      {"a line end of CR LF", "User/Resolution;Enum;1024x768\r", "User/Resolution;Enum;1024x768\n"},
      {"Bool takes only the exact True", "User/DisableSound;Bool;true", "User/DisableSound;Bool;False\n"},
      {"Bool True", "User/DisableSound;Bool;True", "User/DisableSound;Bool;True\n"},
      {"Int reads its leading digits", "Count;Int;12abc", "Count;Int;12\n"},
      {"Int of no number", "Count;Int;abc", "Count;Int;0\n"},
      {"Float in single precision", "Level;Float;0.1", "Level;Float;0.100000\n"},
      {"an unknown type name", "X;Weird;1", "X;Invalid;Unknown\n"},
      {"more semicolons split at the last two", "a;b;Int;4", "a;b;Int;4\n"},
      {"a blank inside the value", "Name;String;two words", ""},
      {"an empty name", ";Bool;True", ""},
      {"two fields", "Name;String", ""},
      {"an empty line", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CBenchroveController controller;
    controller.LoadOptionsText(std::string(c.line) + "\n");
    EXPECT_EQ(controller.OptionsText(), c.kept);
  }

  // A line the matcher gives up on (found by the fuzzer) is skipped, and so
  // is a line with a NUL byte in it.
  {
    CBenchroveController controller;
    const std::string giveUp = "\xc6\xc6" "a;b" + std::string(54, ';') + "3;;;In\xf4;b\xc6\xc6\xc6\xc6\r\xc6\x8a*";
    EXPECT_NO_THROW(controller.LoadOptionsText(giveUp + "\nCount;Int;1\n"));
    controller.LoadOptionsText(std::string("Na\0me;Int;2\n", 13));
    EXPECT_EQ(controller.OptionsText(), "Count;Int;1\n");
  }

  // A line longer than any read buffer is one line.
  CBenchroveController controller;
  const std::string longName(5000, 'n');
  controller.LoadOptionsText(longName + ";Int;5\n");
  EXPECT_EQ(controller.OptionsText(), longName + ";Int;5\n");
  EXPECT_EQ(controller.GetOptionType(longName), BR_TYPE_INT);
}

TEST_F(BenchroveControllerTest, LookingUpAnUnknownOptionChangesNothing) {
  CBenchroveController controller;
  controller.m_OptionsPath = OptionsPath();
  controller.DeclareOptions();
  const std::string before = controller.OptionsText();
  EXPECT_EQ(controller.GetOptionText("NoSuchOption"), "");
  EXPECT_FALSE(controller.GetOptionBool("NoSuchOption"));
  EXPECT_EQ(controller.OptionsText(), before);

  Start("");
  controller.ReportOptionValues();
  for (const std::string& line : ReadLines(Output())) EXPECT_EQ(line.find("report  "), std::string::npos) << line;
}

TEST_F(BenchroveControllerTest, AFailedSaveKeepsTheValuesInMemoryAndTheFileAsItWas) {
  std::ofstream(OptionsPath()) << "User/Resolution;Enum;1024x768\n";
  CBenchroveController controller;
  controller.m_OptionsPath = OptionsPath();
  controller.DeclareOptions();
  EXPECT_EQ(controller.GetOptionText("User/Resolution"), "1024x768");

  // A folder that is gone makes the save fail.
  controller.m_OptionsPath = m_Folder / "gone/options.txt";
  Start("value User/Resolution Enum 800x600\n");
  controller.ReceiveOptionValues();
  EXPECT_EQ(controller.GetOptionText("User/Resolution"), "800x600");
  EXPECT_EQ(ReadFile(OptionsPath()), "User/Resolution;Enum;1024x768\n");
}
}  // namespace
