// Expanding meta-effect text: blocks replaced by what they print, line ends,
// the Variable table, require, the host functions' errors, what effect text
// may reach of the process, and compiling the expanded text into techniques.
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>

#include "CallLogDevice.h"
#include "MemoryStorage.h"
#include "TextTestSupport.h"
#include "graphics/effects/EffectFile.h"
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
// programs, touch files or the environment, change the process locale or run
// precompiled code.
TEST_F(LuaMetaTextTest, EffectTextReachesNothingOutsideTheInterpreter) {
  const std::string locale = std::setlocale(LC_ALL, nullptr);
  EXPECT_EQ(Expand("<lua>"
                   "print(type(os.execute), type(os.remove), type(os.rename), type(os.exit), type(os.getenv),"
                   " type(os.tmpname), type(io), type(package), type(debug), ' ')"
                   "print(type(os.time()), type(os.clock()), type(os.date('%Y')), ' ')"
                   "print(tostring(os.setlocale('windows-1251', 'collate')), ' ', type(os.setlocale()), ' ')"
                   "print(type(math.sqrt), type(string.format), type(table.concat), type(coroutine.create), ' ')"
                   "print(type(dofile), type(loadfile), type(loadstring), type(load))"
                   "</lua>"),
            "nilnilnilnilnilnilnilnilnil numbernumberstring nil string functionfunctionfunctionfunction "
            "nilnilnilnil");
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

// Each compilation replaces the shaders of the last one: a material that
// recompiles its effect on every tuning change holds one set, and a copy of
// the effect keeps the set it draws with until it goes.
TEST_F(LuaMetaTextTest, RecompilingAMetaEffectReleasesTheShadersItReplaces) {
  storage.files = {{"META.XML",
                    "<Effect><Name>Meta</Name><Condition><Texture>Diffuse</Texture></Condition><lua>"
                    "print('<Technique><Pass><VertexShader Name=\"V\"><Code><![CDATA[vs.1.1\\nmov oPos, v0\\n]]>"
                    "</Code></VertexShader><PixelShader><Code><![CDATA[ps.1.1\\nmov r0, v0\\n]]></Code>"
                    "</PixelShader></Pass></Technique>')</lua></Effect>"}};
  const Effect* found = manager.FindEffect("Meta", {"Diffuse"});
  ASSERT_NE(found, nullptr);
  auto effect = std::make_unique<Effect>(*found);
  for (int compile = 0; compile < 5; ++compile) {
    SCOPED_TRACE(compile);
    effect->GetMetaText().Update({});
    effect->CompileMeta();
    ASSERT_EQ(effect->GetTechniqueCount(), 1u);
    EXPECT_EQ(device.liveVertexShaders.size(), 1u);
    EXPECT_EQ(device.livePixelShaders.size(), 1u);
  }
  auto copy = std::make_unique<Effect>(*effect);
  effect->CompileMeta();
  EXPECT_EQ(device.livePixelShaders.size(), 2u) << "the copy still draws with the old set";
  copy.reset();
  EXPECT_EQ(device.livePixelShaders.size(), 1u);
  effect.reset();
  EXPECT_TRUE(device.liveVertexShaders.empty());
  EXPECT_TRUE(device.livePixelShaders.empty());
}

// Printed text is memory the interpreter's allocator never sees: the blocks
// of one update print no more than the interpreter may hold, and the rest is
// the Lua error of the block that passes the limit.
TEST_F(LuaMetaTextTest, PrintedTextIsBoundedByTheInterpretersMemoryLimit) {
  LogWatch log;
  const std::string block = "<lua>local s = string.rep('x', 2^20) for i = 1, 40 do print(s) end</lua>";
  const std::string expanded = Expand(block + block);
  EXPECT_EQ(expanded.size(), LuaEnvironment::kMemoryLimit);
  EXPECT_NE(log.Text().find("the printed text passes the limit of 64 MiB"), std::string::npos);
  // The next update starts from nothing.
  EXPECT_EQ(Expand("<lua>print('x')</lua>"), "x");
}

// ---------------------------------------------------------------------------
// the built-in shader builders, run as meta effects run them

namespace {

class ShaderBuilderTest : public CallLogTest {
 protected:
  // The element a builder call prints, read into a pass as a meta effect's
  // expansion is read.
  const EffectPass* Read(const std::string& call) {
    const std::string wrapped =
        "<Effect><Technique><Pass><lua>require('BumpVS') require('BumpPS') require('EnvironmentBumpVS') "
        "require('EnvironmentBumpPS') print(" +
        call + ")</lua></Pass></Technique></Effect>";
    text.environment = &manager.GetLuaEnvironment();
    text.SetSource(wrapped);
    LogWatch log;
    EXPECT_TRUE(text.Update({}).empty());
    printed = text.expandedText;
    effect = Effect();
    EffectReadContext context;
    EXPECT_TRUE(EffectFile::ReadEffects(context, text.expandedText.c_str(), effect));
    EXPECT_TRUE(context.messages.empty()) << context.messages.front();
    EXPECT_EQ(log.Text(), "");
    if (effect.GetTechniqueCount() != 1 || effect.GetTechnique(0).GetPassCount() != 1) return nullptr;
    return &effect.GetTechnique(0).GetPass(0);
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  EffectManager manager{Storage::CMainStorage::Instance()};
  CLuaMetaText text;
  Effect effect;
  std::string printed;
};

}  // namespace

TEST_F(ShaderBuilderTest, BumpVSDeclaresTheCoordinateSetsItReads) {
  const struct {
    const char* call;
    std::vector<DWORD> declaration;
    const char* lightCoordinates;  // the instruction writing oT3, or "" for none
  } cases[] = {
      {"BumpVS(0, 0, -1)",
       {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_REG(1, D3DVSDT_FLOAT3), D3DVSD_REG(2, D3DVSDT_FLOAT2),
        D3DVSD_STREAM(1), D3DVSD_REG(3, D3DVSDT_FLOAT3), D3DVSD_REG(4, D3DVSDT_FLOAT3)},
       ""},
      {"BumpVS(0, 1, 2)",
       {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_REG(1, D3DVSDT_FLOAT3), D3DVSD_REG(2, D3DVSDT_FLOAT2),
        D3DVSD_REG(3, D3DVSDT_FLOAT2), D3DVSD_REG(4, D3DVSDT_FLOAT2), D3DVSD_STREAM(1), D3DVSD_REG(5, D3DVSDT_FLOAT3),
        D3DVSD_REG(6, D3DVSDT_FLOAT3)},
       "mov oT3.xy, v4"},
      {"BumpVS(1, 0, -1)",
       {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_REG(1, D3DVSDT_FLOAT3), D3DVSD_REG(2, D3DVSDT_FLOAT2),
        D3DVSD_REG(3, D3DVSDT_FLOAT2), D3DVSD_STREAM(1), D3DVSD_REG(4, D3DVSDT_FLOAT3), D3DVSD_REG(5, D3DVSDT_FLOAT3)},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    device.declarations.clear();
    const EffectPass* pass = Read(c.call);
    ASSERT_NE(pass, nullptr);
    ASSERT_EQ(pass->vertexShaders.size(), 1u);
    ASSERT_EQ(device.declarations.size(), 1u);
    EXPECT_EQ(device.declarations[0], c.declaration);
    EXPECT_TRUE(pass->UsesTangent());
    EXPECT_EQ(Count(printed, "oT3"), *c.lightCoordinates ? 1u : 0u);
    if (*c.lightCoordinates) {
      EXPECT_NE(printed.find(c.lightCoordinates), std::string::npos);
    }
  }
  // The diffuse and bump coordinates come from their own sets.
  Read("BumpVS(1, 0, -1)");
  EXPECT_NE(printed.find("add oT0.xy, v3, c18"), std::string::npos) << printed;
  EXPECT_NE(printed.find("add oT1.xy, v2, c18"), std::string::npos) << printed;
  // VSRegister's form.
  Read("'<VertexShader><Declaration><Stream>' .. VSRegister('Float2', 7, 'TexCoord6') .. "
       "'</Stream></Declaration></VertexShader>'");
  EXPECT_NE(printed.find("<Register Type=\"Float2\" Number=\"7\" Semantics=\"TexCoord6\"/> \r\n"), std::string::npos)
      << printed;
}

TEST_F(ShaderBuilderTest, BumpPSSharpensByTheSpecularPower) {
  const struct {
    const char* call;
    size_t squares, sat4s, textures;
    const char* alpha;
  } cases[] = {
      {"BumpPS(0, false)", 3, 0, 3, "+mov r0.a, t0.a"},
      {"BumpPS(3, false)", 3, 0, 3, "+mov r0.a, t0.a"},
      {"BumpPS(4, false)", 4, 0, 3, "+mov r0.a, t0.a"},
      {"BumpPS(5, false)", 5, 0, 3, "+mov r0.a, t0.a"},
      {"BumpPS(6, true)", 4, 1, 4, "+mov_x4 r0.a, v0.a"},
      {"BumpPS(7, true)", 3, 2, 4, "+mov_x4 r0.a, v0.a"},
      {"BumpPS(8, false)", 2, 3, 3, "+mov r0.a, t0.a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const EffectPass* pass = Read(c.call);
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->pixelShaders.size(), 1u);
    // Two squarings make the fourth power; the rest are the sharpening steps.
    EXPECT_EQ(Count(printed, "mul r0.a, r0.a, r0.a"), c.squares);
    EXPECT_EQ(Count(printed, "mul_x4_sat r0.a, r0.a, r0.a"), c.sat4s);
    EXPECT_EQ(Count(printed, "\ntex t"), c.textures);
    EXPECT_NE(printed.find(c.alpha), std::string::npos);
  }
}

TEST_F(ShaderBuilderTest, EnvironmentBumpShadersReadTheirRegisters) {
  for (const char* call : {"EnvironmentBumpVS(true)", "EnvironmentBumpVS(false)"}) {
    SCOPED_TRACE(call);
    device.declarations.clear();
    const EffectPass* pass = Read(call);
    ASSERT_NE(pass, nullptr);
    ASSERT_EQ(device.declarations.size(), 1u);
    EXPECT_EQ(device.declarations[0],
              (std::vector<DWORD>{D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_REG(1, D3DVSDT_FLOAT3),
                                  D3DVSD_REG(2, D3DVSDT_FLOAT2), D3DVSD_STREAM(1), D3DVSD_REG(5, D3DVSDT_FLOAT3),
                                  D3DVSD_REG(6, D3DVSDT_FLOAT3)}));
    // Only the variant without the distance weakening of T and B reads the
    // inverse world matrix.
    const bool frensel = std::string(call).find("true") != std::string::npos;
    EXPECT_EQ(printed.find("c9\r\n") != std::string::npos, !frensel) << printed;
  }
  const EffectPass* pass = Read("EnvironmentBumpPS()");
  ASSERT_NE(pass, nullptr);
  EXPECT_NE(printed.find("texm3x3vspec t3, t0_bx2"), std::string::npos);
}
