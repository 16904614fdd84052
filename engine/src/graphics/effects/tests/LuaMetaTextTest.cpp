// Expanding meta-effect text: blocks replaced by what they print, line ends,
// the Variable table, require, the host functions' errors, what effect text
// may reach of the process, and compiling the expanded text into techniques.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "CallLogDevice.h"
#include "MemoryStorage.h"
#include "TextTestSupport.h"
#include "graphics/effects/EffectManager.h"

using d3dapp_test::LogWatch;
using effects_test::CallLogTest;
using effects_test::MemoryStorage;

namespace {

class LuaMetaTextTest : public CallLogTest {
 protected:
  // Expands text with the manager's interpreter and the given variables.
  std::string Expand(const std::string& source, const MetaVariables& variables = {}) {
    text.environment = &manager.GetLuaEnvironment();
    text.SetSource(source);
    missing = text.Update(variables);
    return text.expandedText;
  }

  MemoryStorage storage;
  EffectManager manager{&storage};
  CLuaMetaText text;
  std::set<std::string> missing;
};

}  // namespace

TEST_F(LuaMetaTextTest, BlocksAreReplacedByWhatTheyPrint) {
  const struct {
    const char* name;
    const char* source;
    const char* expanded;
  } cases[] = {
      {"between texts, no separator", "a<lua>print('x')</lua>b<lua>print(1, 2.5)</lua>", "axb12.5"},
      {"line ends become CR LF", "<lua>print('l1\\nl2\\r\\n')</lua>f", "l1\r\nl2\r\nf"},
      {"an LF at the start, lone CRs stay", "<lua>print('\\nx\\ry')</lua>f", "\r\nx\ryf"},
      {"literal text keeps its line ends", "p\nq<lua>print('')</lua>", "p\nq"},
      {"several prints append", "<lua>print('a') print('b', 'c')</lua>", "abc"},
      {"an unclosed block is literal", "x<lua>print('y')", "x<lua>print('y')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Expand(c.source), c.expanded);
  }
}

TEST_F(LuaMetaTextTest, VariableFieldsReadTheMaterialsValues) {
  int32_t index = 2;
  MetaVariables variables = {{"DiffuseTexCoordIndex", &index}, {"Unset", nullptr}};
  EXPECT_EQ(Expand("<lua>print(Variable.DiffuseTexCoordIndex, ' ', Variable.Unset, ' ', Variable.SpecularPow)</lua>",
                   variables),
            "2 0 0");
  EXPECT_EQ(missing, (std::set<std::string>{"SpecularPow"})) << "a missing field reads 0 and is recorded";

  // As the material does: add what was missing and update again.
  int32_t power = 6;
  variables["SpecularPow"] = &power;
  EXPECT_EQ(Expand(text.sourceText, variables), "2 0 6");
  EXPECT_TRUE(missing.empty());
  // Number keys and a variable changed between updates.
  index = 5;
  EXPECT_EQ(Expand("<lua>print(Variable[1], Variable.DiffuseTexCoordIndex)</lua>", variables), "05");
  EXPECT_EQ(missing, (std::set<std::string>{"1"}));
}

TEST_F(LuaMetaTextTest, RequireRunsEachFileOncePerUpdate) {
  storage.files = {{"LIB.LUA", "count = (count or 0) + 1  print('L')  function Twice(x) return x .. x end"},
                   {"LIB", "print('plain')"},
                   {"OTHER.XML", "print('never')"}};
  const std::string source =
      "<lua>require('Lib') print(Twice('a'))</lua>-<lua>require('Lib', 'Lib') print(count)</lua>";
  // Both patterns are tried: the ".lua" file and the one named exactly so;
  // the second block finds them run already.
  EXPECT_EQ(Expand(source), "Lplainaa-1");
  // The next update runs in a fresh state and runs the files again.
  EXPECT_EQ(Expand(source), "Lplainaa-1");
  // A require that finds nothing does nothing; its argument is a pattern.
  LogWatch log;
  EXPECT_EQ(Expand("<lua>require('Missing') require('L.B') print(count)</lua>"), "Lplain1");
  EXPECT_EQ(log.Text(), "");
}

TEST_F(LuaMetaTextTest, FailuresAreLoggedWithTheLuaErrorAndTheOtherBlocksRun) {
  storage.files = {{"BROKEN.LUA", "print('half') error('library failed')"}};
  const struct {
    const char* name;
    const char* code;
    const char* output;  // what the block printed before failing
    const char* error;   // part of the logged Lua error text
  } cases[] = {
      {"a table to print", "print('before') print({})", "before", "incorrect argument"},
      {"a table to require", "require({})", "", "incorrect argument"},
      {"nil to PrintToLog", "PrintToLog(nil)", "", "incorrect argument"},
      {"a syntax error", "print('x'", "", "expected"},
      {"a runtime error", "print('one') local x = nil + 1", "one", "arithmetic"},
      {"a block that never ends", "print('loop') while true do end", "loop", "runs too long"},
      {"a block that allocates without bound", "local s = 'x' while true do s = s .. s end", "", "memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogWatch log;
    const std::string code = c.code;
    EXPECT_EQ(Expand("[<lua>" + code + "</lua>|<lua>print('next')</lua>]"), std::string("[") + c.output + "|next]");
    const std::string logged = log.Text();
    const size_t line = logged.find("Error CLuaMetaText::Update in block '" + code + "' = 1 \n");
    ASSERT_NE(line, std::string::npos) << logged;
    // The Lua error text on the next line.
    const size_t next = logged.find('\n', line) + 1;
    EXPECT_NE(logged.substr(next, logged.find('\n', next) - next).find(c.error), std::string::npos) << logged;
  }

  // A failing library is logged by its name; the block goes on.
  LogWatch log;
  EXPECT_EQ(Expand("<lua>require('Broken') print('after')</lua>"), "halfafter");
  EXPECT_NE(log.Text().find("Error LoadLuaLibraries in file 'BROKEN.LUA' = 1 \n"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("library failed"), std::string::npos) << log.Text();
}

TEST_F(LuaMetaTextTest, PrintToLogNamesTheSourceAndTheBlock) {
  GetLuaRunContext().sourceName = "WATER.XML";
  LogWatch log;
  Expand("<lua></lua><lua></lua><lua>PrintToLog('hello', 7)</lua>");
  const std::string logged = log.Text();
  EXPECT_NE(logged.find("WATER.XML(2) "), std::string::npos) << logged;
  EXPECT_NE(logged.find("- hello \n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("- 7 \n"), std::string::npos) << logged;
}

// Effect text may come from outside the program: its Lua gets no way to run
// programs, touch files or the environment, or change the process locale.
TEST_F(LuaMetaTextTest, EffectTextReachesNothingOutsideTheInterpreter) {
  const std::string locale = std::setlocale(LC_ALL, nullptr);
  EXPECT_EQ(Expand("<lua>"
                   "print(type(os.execute), type(os.remove), type(os.rename), type(os.exit), type(os.getenv),"
                   " type(os.tmpname), type(io), type(package), type(debug), ' ')"
                   "print(type(os.time()), type(os.clock()), type(os.date('%Y')), ' ')"
                   "print(tostring(os.setlocale('windows-1251', 'collate')), ' ', type(os.setlocale()), ' ')"
                   "print(type(math.sqrt), type(string.format), type(table.concat), type(coroutine.create))"
                   "</lua>"),
            "nilnilnilnilnilnilnilnilnil numbernumberstring nil string functionfunctionfunctionfunction");
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), locale);
}

TEST_F(LuaMetaTextTest, AMetaEffectCompilesItsExpandedText) {
  storage.files = {{"META.XML",
                    "<Effect><Name>Meta</Name><Condition><Texture>Diffuse</Texture></Condition>"
                    "<lua>for i = 1, Variable.Techniques do print('<Technique><Name>T', i, '</Name><Pass/></Technique>')"
                    " end print('<Technique><Pass><RenderState State=\"Bogus\" Value=\"1\"/></Pass></Technique>')"
                    "</lua></Effect>"}};
  const Effect* found = manager.FindEffect("Meta", {"Diffuse"});
  ASSERT_NE(found, nullptr);
  Effect effect = *found;
  int32_t techniques = 2;
  EXPECT_TRUE(effect.GetMetaText().Update({{"Techniques", &techniques}}).empty());
  LogWatch log;
  effect.CompileMeta();
  EXPECT_TRUE(effect.IsCompiled());
  ASSERT_EQ(effect.GetTechniqueCount(), 3u);
  EXPECT_EQ(effect.GetTechnique(1).GetName(), "T2");
  EXPECT_EQ(effect.GetConditions().size(), 1u) << "the Condition is read again, not added twice";
  EXPECT_NE(log.Text().find("Messages on load meta effect Meta:\n"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("Error: Find: Bogus; expected: "), std::string::npos) << log.Text();
  EXPECT_EQ(found->GetTechniqueCount(), 0u) << "the manager's effect stays unexpanded";
}
