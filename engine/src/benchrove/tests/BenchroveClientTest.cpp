// The benchmark plug-in client against the scripted test plug-in: what it
// accepts and refuses at start, what each wrapper hands the plug-in, and
// what happens once the plug-in says it is done.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "benchrove/Benchrove.h"
#include "win32_testing/TempFolder.h"

namespace {
// A file that can't be opened gives no lines, so callers see an empty list and not an error.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Each test gets its own folder holding the script the plug-in reads and the file it writes its
// log to. The client is process-wide, so what one test leaves running would reach the next.
class BenchroveClientTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test early; a client left running would make the next brInit
  // refuse. Shutting down twice does no harm, because the first call clears the pointers it frees.
  void TearDown() override { brShutdown(); }

  // A script whose output goes to this test's file; answers the init string.
  std::string Script(const std::string& body) {
    const std::string path = m_Folder / "script.txt";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before brInit hands its path over.
    std::ofstream(path) << "output " << Output() << "\n" << body;
    // The client cuts the string at the first ";", so the plug-in receives the script's path as
    // its options.
    return std::string(QUILLOMER_BENCHROVE_PLUGIN) + ";" + path;
  }
  std::string Output() const { return m_Folder / "plugin.txt"; }
  std::vector<std::string> Seen() const { return ReadLines(Output()); }

  win32_testing::TempFolder m_Folder{"benchrove"};
};

// Checks the result, the exact error text and the state left behind for each way a start can go. A
// failed load prints two messages, the cause from LoadPlugin and then the general one from brInit,
// so the expected text joins both.
TEST_F(BenchroveClientTest, StartAcceptsOrRefusesThePlugin) {
  const std::string loadFailed = "ERROR: Couldn't load the plugin.\n";
  const std::string misconfigured = "ERROR: Plugin is misconfigured.\n";
  // An empty initString selects the script, so the case of an empty path has to be written ";",
  // which the client splits into an empty path and empty options. The overlong path is 2049
  // characters, 2050 units with the terminator, against a limit of 2048.
  const struct {
    const char* name;
    std::string initString;  // empty: the scripted plug-in with script
    const char* script;
    int result;
    std::string errors;
  } cases[] = {
      {"version 0.5 is too old", "", "version 0 5\n", 0,
       "ERROR: Minimum required version is 0.6.  Plugin version is 0.5.\n"},
      {"version 0.6", "", "version 0 6\n", 1, ""},
      {"version 1.0", "", "version 1 0\n", 1, ""},
      {"version 2.3", "", "version 2 3\n", 1, ""},
      {"a refused version line leaves 1.0", "", "version 0 x\n", 1, ""},
      {"no table", "", "table none\n", 0, misconfigured},
      {"no next-command entry", "", "no-next-command\n", 0, misconfigured},
      {"size word short of the next-command entry", "", "table-size 4\n", 0, misconfigured},
      {"no such file", "/nonexistent/plugin.so;x", "", 0, "Benchrove Failed loading: '/nonexistent/plugin.so'\n" + loadFailed},
      {"empty init string", ";", "", 0, "Benchrove Failed loading: ''\n" + loadFailed},
      {"a library without the entry point", "libm.so.6", "", 0,
       "ERROR: Plugin does not have the correct entry point.\n" + loadFailed},
      {"a path that is not UTF-8", "/tmp/\xff\xfe.so", "", 0,
       "Benchrove MultiByteToWideChar returned error: ERROR_NO_UNICODE_TRANSLATION\n" + loadFailed},
      {"a path longer than the conversion buffer", "/" + std::string(2048, 'a'), "", 0,
       "Benchrove MultiByteToWideChar returned error: ERROR_INSUFFICIENT_BUFFER\n" + loadFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string initString = c.initString.empty() ? Script(c.script) : c.initString;
    brClientVersion version{};
    testing::internal::CaptureStderr();
    const int result = brInit(initString.c_str(), &version);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
    EXPECT_EQ(result, c.result);
    if (result) {
      EXPECT_EQ(version.major, 1);
      EXPECT_EQ(version.minor, 0);
      EXPECT_EQ(version.revision, 0);
      EXPECT_EQ(version.build, 1);
    }
    // A refused plug-in leaves the client shut down.
    brCommandRecord command;
    brInitCommandRecord(&command);
    testing::internal::CaptureStderr();
    // Called for accepted plug-ins too, but its answer is checked for refused ones only.
    const int code = brNextCommand(&command);
    const std::string after = testing::internal::GetCapturedStderr();
    if (!result) {
      EXPECT_EQ(code, 0);
      // The client prints this once per stretch. It shows up again in each refused case because
      // brInit clears that mark on entry.
      EXPECT_EQ(after, "ERROR: BR not initialized.\n");
    }
    // An accepted case may still hold the client, and the next case's brInit would then be refused
    // as a second call.
    brShutdown();
  }
}

// The client turns "%20" into a blank before it splits the string, so the plug-in is copied into a
// folder with a real blank in its name to prove that the path was converted.
TEST_F(BenchroveClientTest, TheInitStringNamesThePathWithBlanksAndHandsOverTheRest) {
  const std::string folder = m_Folder / "with blank";
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(QUILLOMER_BENCHROVE_PLUGIN, folder + "/plugin.so");
  const std::string script = m_Folder / "script.txt";
  std::ofstream(script) << "output " << Output() << "\n";
  const std::string initString = m_Folder.Path() + "/with%20blank/plugin.so;" + script;
  brClientVersion version;
  ASSERT_EQ(brInit(initString.c_str(), &version), 1);
  // The one line expected shows both that the text after ";" arrived unchanged and that the
  // plug-in was told client version 1.0.0.1.
  EXPECT_EQ(Seen(), std::vector<std::string>{"init " + script + " client 1.0.0.1"});
  // Needed before the second start, which would otherwise be refused.
  brShutdown();

  // Without ";" the options are empty: the plug-in finds no script and
  // answers 0 at once.
  ASSERT_EQ(brInit(QUILLOMER_BENCHROVE_PLUGIN, &version), 1);
  brCommandRecord command;
  brInitCommandRecord(&command);
  EXPECT_EQ(brNextCommand(&command), 0);
}

// The client zeroes its table and copies no more bytes than the plug-in's size word gives, so
// entries past that size stay null and their wrappers do nothing.
TEST_F(BenchroveClientTest, EachWrapperReachesItsEntryWhileTheTableHasIt) {
  const std::vector<std::string> all = {"declare Quality Bool True if Detail 1 Bool False",
                                        "report Name String text",
                                        "value Level",
                                        "benchmark bench",
                                        "result AvgFPS Float 41.5",
                                        "begin",
                                        "frame 0.010",
                                        "end"};
  // The size given is the offset of the first entry left out. Cutting at reportResult keeps the
  // entries up to declareBenchmark, hence the first four lines; cutting at declareOption leaves
  // only the option value to be seen. A size of 1000 is cut back to the client's own table size.
  const struct {
    const char* name;
    std::string tableSize;
    std::vector<std::string> seen;
  } cases[] = {
      {"whole table", "", all},
      {"table up to the benchmark entry", std::to_string(offsetof(brFunctionTable, reportResult)),
       {all.begin(), all.begin() + 4}},
      {"table up to the option-value entry", std::to_string(offsetof(brFunctionTable, declareOption)),
       {"value Level"}},
      {"size word past the table", "1000", all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole log is compared, so lines from the case before must be gone.
    std::filesystem::remove(Output());
    const std::string script =
        Script((c.tableSize.empty() ? "" : "table-size " + c.tableSize + "\n") + "value Level Int 3\n");
    brClientVersion version;
    ASSERT_EQ(brInit(script.c_str(), &version), 1);
    brOptionRecord option;
    // Zeroes the dependency's value, which is not set below; that is the closing "False" in the
    // expected line "if Detail 1 Bool False".
    brInitOptionRecord(&option);
    option.type = BR_TYPE_BOOL;
    option.name = "Quality";
    option.value.boolean = 1;
    option.dependency.parent = "Detail";
    option.dependency.condition = 1;
    option.dependency.comparisonType = BR_TYPE_BOOL;
    brDeclareOption(&option);
    brValue text;
    text.text = "text";
    brReportOptionValue("Name", BR_TYPE_STRING, &text);
    const brOptionValueRecord* value = brNextOptionValue();
    brDeclareBenchmark("bench");
    brValue fps;
    fps.number = 41.5;
    brReportResult("AvgFPS", BR_TYPE_FLOAT, &fps);
    brBeginRun();
    brFrameTime(0.01);
    brEndRun();

    std::vector<std::string> seen = Seen();
    ASSERT_FALSE(seen.empty());
    // It is written during brInit, before any wrapper is called, and so appears whatever the table
    // size.
    seen.erase(seen.begin());  // the init line
    // The plug-in's own clock beside the frame time varies from run to run.
    for (std::string& line : seen)
      if (line.compare(0, 6, "frame ") == 0) line = line.substr(0, line.find(' ', 6));
    EXPECT_EQ(seen, c.seen);
    // The record comes from the plug-in, so it is read before brShutdown unloads the library. Each
    // case's table reaches the option-value entry, so null is wrong in all of them.
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value->name, "Level");
    EXPECT_EQ(value->type, BR_TYPE_INT);
    EXPECT_EQ(value->value.integer, 3);
    brShutdown();
  }
}

// Follows one client from before its start to its end and through a refused second start, watching
// both the messages and the plug-in's log.
TEST_F(BenchroveClientTest, CommandsUntilThePluginIsDoneThenNothingReachesIt) {
  const std::string script = Script("command 6 first run\ncommand 7\ncommand -1\n");
  // Every call before the start does nothing, and the first says so, once
  // (not once a frame).
  testing::internal::CaptureStderr();
  brReportResult("AvgFPS", BR_TYPE_FLOAT, nullptr);
  brReportResult("AvgFPS", BR_TYPE_FLOAT, nullptr);
  EXPECT_EQ(brNextOptionValue(), nullptr);
  for (int frame = 0; frame < 3; ++frame) brFrameTime(0.01 * frame);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: BR not initialized.\n");

  brClientVersion version;
  ASSERT_EQ(brInit(script.c_str(), &version), 1);
  brCommandRecord command;
  // The script holds three commands; the fourth row is the 0 the plug-in answers once they run
  // out. Command -1 is passed on like any other, as only the exit code shuts the client down.
  const struct {
    int code;
    const char* name;
  } expected[] = {{6, "first run"}, {7, nullptr}, {-1, nullptr}, {0, nullptr}};
  for (const auto& e : expected) {
    // Cleared for each command so that a name found afterwards comes from this call and not from
    // an earlier one.
    brInitCommandRecord(&command);
    EXPECT_EQ(brNextCommand(&command), e.code);
    // The client writes the code into the record itself, after the shutdown in the case of the
    // exit command.
    EXPECT_EQ(command.code, e.code);
    if (e.name) {
      EXPECT_STREQ(command.benchmarkName, e.name);
    }
  }
  // Command 0 shut the client down: the plug-in hears nothing more.
  testing::internal::CaptureStderr();
  brEndRun();
  EXPECT_EQ(brNextCommand(&command), 0);
  // Two calls but one message: brEndRun prints it and brNextCommand stays quiet. It can be printed
  // again here because the brInit above opened a new stretch.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: BR not initialized.\n");
  const std::vector<std::string> seen = Seen();
  // The init line and four commands; a call that still got through after the shutdown would add to
  // the log.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.back(), "command 0");

  // A second start is refused and leaves the client shut down.
  ASSERT_EQ(brInit(script.c_str(), &version), 1);
  testing::internal::CaptureStderr();
  // Refusing also shuts down the client that was running, which is why brBeginRun then reports
  // that there is none.
  EXPECT_EQ(brInit(script.c_str(), &version), 0);
  brBeginRun();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: brInit() called more than once.\nERROR: BR not initialized.\n");
}
}  // namespace
