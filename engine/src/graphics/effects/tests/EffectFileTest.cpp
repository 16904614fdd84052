// The effect-file reader on small texts: what each element adds, every
// message of a bad element, and the reading state that carries over from
// element to element and from one call to the next.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "CallLogDevice.h"
#include "graphics/effects/EffectFile.h"

using effects_test::CallLogTest;

namespace {

// A complete <Code> element with a minimal shader, ready to be placed inside <VertexShader>. The
// CDATA section keeps the assembler text, line break included, out of reach of the XML parser.
const char kVertexCode[] = "<Code><![CDATA[vs.1.1\nmov oPos, v0\n]]></Code>";
const char kPixelCode[] = "<Code><![CDATA[ps.1.1\nmov r0, v0\n]]></Code>";
// Two streams, numbered by their order: registers 0 and 3 belong to stream 0 and register 7 to
// stream 1. The tests below expect exact tokens and semantic bits from this text, so a change here
// has to be carried over there.
const char kDeclaration[] =
    "<Declaration><Stream><Register Number='0' Type='Float3' Semantics='Position'/>"
    "<Register Number='3' Type='Float3' Semantics='Normal'/></Stream>"
    "<Stream><Register Number='7' Type='Float3' Semantics='Tangent'/></Stream></Declaration>";

// Wraps the body in one effect, one technique and one pass, so that Pass() with its default
// arguments reaches what the body added.
std::string InPass(const std::string& body) {
  return "<Effect><Name>Fx</Name><Technique><Name>T</Name><Pass>" + body + "</Pass></Technique></Effect>";
}

// The context lives as long as the test while the effect is replaced on each Read. Tests of named
// shaders and declarations that carry over from one read to the next depend on this split.
class EffectFileTest : public CallLogTest {
 protected:
  // Reads text into a fresh effect with the test's context.
  bool Read(const std::string& text) {
    // Reading adds to the effect it is given, so techniques and conditions of an earlier text
    // would stay without this reset.
    effect = Effect();
    return EffectFile::ReadEffects(context, text.c_str(), effect);
  }
  // The reference points into the effect member and must not be used after the next Read, which
  // replaces that effect.
  const EffectPass& Pass(uint32_t technique = 0, uint32_t pass = 0) {
    return effect.GetTechnique(technique).GetPass(pass);
  }

  // Holds the messages of the last read, the shaders known by name and the last declaration read;
  // the latter two are visible to later reads.
  EffectReadContext context;
  Effect effect;
};

// Messages compares whole message texts, so this list has to match the reader's names in both
// content and order. A state added to the reader must be added here as well.
const char kRenderStateNames[] =
    "ALPHABLENDENABLE, ALPHAFUNC, ALPHAREF, ALPHATESTENABLE, AMBIENT, AMBIENTMATERIALSOURCE, BLENDOP, "
    "CLIPPING, CLIPPLANEENABLE, COLORVERTEX, COLORWRITEENABLE, CULLMODE, DEBUGMONITORTOKEN, DESTBLEND, "
    "DIFFUSEMATERIALSOURCE, DITHERENABLE, EDGEANTIALIAS, EMISSIVEMATERIALSOURCE, FILLMODE, FOGCOLOR, "
    "FOGDENSITY, FOGENABLE, FOGEND, FOGSTART, FOGTABLEMODE, FOGVERTEXMODE, INDEXEDVERTEXBLENDENABLE, "
    "LASTPIXEL, LIGHTING, LINEPATTERN, LOCALVIEWER, MULTISAMPLEANTIALIAS, MULTISAMPLEMASK, "
    "NORMALIZENORMALS, PATCHEDGESTYLE, PATCHSEGMENTS, POINTSCALEA, POINTSCALEB, POINTSCALEC, "
    "POINTSCALEENABLE, POINTSIZE, POINTSIZEMAX, POINTSIZEMIN, POINTSPRITEENABLE, RANGEFOGENABLE, SHADEMODE, "
    "SOFTWAREVERTEXPROCESSING, SPECULARENABLE, SPECULARMATERIALSOURCE, SRCBLEND, STENCILENABLE, "
    "STENCILFAIL, STENCILFUNC, STENCILMASK, STENCILPASS, STENCILREF, STENCILWRITEMASK, STENCILZFAIL, "
    "TEXTUREFACTOR, TWEENFACTOR, VERTEXBLEND, WRAP0, WRAP1, WRAP2, WRAP3, WRAP4, WRAP5, WRAP6, WRAP7, ZBIAS, "
    "ZENABLE, ZFUNC, ZVISIBLE, ZWRITEENABLE";
// The argument names a message lists for states such as ColorArg1, in the order in which the
// reader prints them.
const char kArguments[] = "CURRENT, DIFFUSE, SELECTMASK, SPECULAR, TEMP, TEXTURE, TFACTOR";

}  // namespace

TEST_F(EffectFileTest, ReadsNameConditionTechniquesAndPasses) {
  // One text that uses most element kinds without a mistake. It also holds things that must pass
  // silently: a comment, a Description, an empty Stage, an empty Pass and a condition texture
  // without a name.
  ASSERT_TRUE(Read(
      "<?xml version='1.0' encoding='UTF-8'?>\n<!-- a comment -->"
      "<Effect xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'><Name>BasicDiffuse</Name>"
      "<Description>free text</Description>"
      "<Condition><Texture>Diffuse</Texture><Texture Type='Cube'>Light</Texture><Texture Type='x'/></Condition>"
      "<Technique><Name>Simple</Name><Pass>"
      "<Stage><TextureStageState State='ColorOp' Value='Modulate'/><Texture Value='Variable:Diffuse'/>"
      "<TextureStageState State='TexCoordIndex' Value='Variable:DiffuseTexCoordIndex'/></Stage>"
      "<Stage/>"
      "<Stage><TextureStageState State='AlphaOp' Value='SelectArg1'/></Stage>"
      "<RenderState State='TextureFactor' Value='Variable:TextureFactor'/>"
      "<RenderState State='CullMode' Value='None'/>"
      "<Transform State='Texture0' Value='Variable:DiffuseTransformMatrix'/>"
      "<VertexShaderConstant Register='0x10' Type='Matrix' Value='Variable:WorldViewProjectionMatrix'/>"
      "<PixelShaderConstant Register='07' Type='float4' Value='(1, 0.5,0.25, 2)'/>"
      "</Pass><Pass/></Technique>"
      "<Technique><Name>Second</Name><Pass/></Technique></Effect>"));
  EXPECT_EQ(context.messages, std::vector<std::string>{});
  EXPECT_EQ(effect.GetName(), "BasicDiffuse");
  // The third Texture of the condition has a Type but no text, so it adds no condition. A Texture
  // without a Type gets an empty one.
  EXPECT_EQ(effect.GetConditions(), (std::vector<Effect::Condition>{{"Diffuse", ""}, {"Light", "Cube"}}));
  ASSERT_EQ(effect.GetTechniqueCount(), 2u);
  const EffectTechnique& technique = effect.GetTechnique(0);
  EXPECT_EQ(technique.GetName(), "Simple");
  EXPECT_EQ(technique.GetEffectName(), "BasicDiffuse");
  ASSERT_EQ(technique.GetPassCount(), 2u);
  EXPECT_EQ(effect.GetTechnique(1).GetName(), "Second");

  const EffectPass& pass = Pass();
  ASSERT_EQ(pass.textureStageStates.size(), 3u);
  EXPECT_EQ(pass.textureStageStates[0].stage, 0u);
  EXPECT_EQ(pass.textureStageStates[0].type, 1u);
  EXPECT_EQ(pass.textureStageStates[0].variable->dwordValue, 4u);
  // A literal value is kept in a variable too, under a fixed local name, so that an entry always
  // has a variable to read its value from.
  EXPECT_EQ(pass.textureStageStates[0].variable->name, "LocalTextureStageState");
  // A named variable is shared: the entry points at the very object the technique finds by that
  // name, so setting it there reaches the pass.
  EXPECT_EQ(pass.textureStageStates[1].variable.get(), technique.FindVariable("DiffuseTexCoordIndex"));
  EXPECT_EQ(pass.textureStageStates[2].stage, 2u);  // the empty Stage counts
  ASSERT_EQ(pass.textures.size(), 1u);
  EXPECT_EQ(pass.textures[0].variable.get(), technique.FindVariable("Diffuse"));
  ASSERT_EQ(pass.renderStates.size(), 2u);
  EXPECT_EQ(pass.renderStates[0].state, 60u);
  EXPECT_EQ(pass.renderStates[1].variable->dwordValue, 1u);
  // Local variables carry no effect name, whereas named ones such as TextureFactor below carry the
  // name of their effect.
  EXPECT_EQ(pass.renderStates[1].variable->effectName, "");
  ASSERT_EQ(pass.transforms.size(), 1u);
  // 16 is D3DTS_TEXTURE0, the first texture transform of Direct3D 8.
  EXPECT_EQ(pass.transforms[0].type, 16u);
  ASSERT_EQ(pass.vertexShaderConstants.size(), 1u);
  // The register was written as 0x10, so the prefix has to be read as hexadecimal.
  EXPECT_EQ(pass.vertexShaderConstants[0].reg, 16u);
  EXPECT_EQ(pass.vertexShaderConstants[0].type, 1u);
  ASSERT_EQ(pass.pixelShaderConstants.size(), 1u);
  EXPECT_EQ(pass.pixelShaderConstants[0].reg, 7u);
  const EffectVariable& literal = *pass.pixelShaderConstants[0].variable;
  EXPECT_EQ(literal.name, "LocalPixelShaderConstant");
  EXPECT_EQ(literal.type, EffectVariable::kFloat4);
  // The four numbers are exact in binary, so comparing floats for equality is sound here. The text
  // mixes commas with and without a blank after them.
  EXPECT_EQ(std::vector<float>(literal.vectorValue, literal.vectorValue + 4),
            (std::vector<float>{1, 0.5f, 0.25f, 2}));
  EXPECT_EQ(technique.FindVariable("TextureFactor")->effectName, "BasicDiffuse");
  // Uses are recorded as a set of pass indexes. The second pass is empty, which leaves just pass
  // 0.
  EXPECT_EQ(*technique.VariableUse("Diffuse"), std::set<int32_t>{0});
}

TEST_F(EffectFileTest, TextCutInsideAMultiByteCharacterIsNotReadPastItsEnd) {
  // Each text ends right before a page that cannot be read, so a step past
  // its terminating zero faults in any build.
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // Two adjacent pages: the first takes the text, the second becomes the barrier behind it.
  void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
  // The tails are the first byte of a two-byte UTF-8 character, two bytes of a three-byte one and
  // three bytes of a four-byte one. A reader that trusts the lead byte would step over the
  // terminating zero.
  for (const char* tail : {"\xc2", "\xe2\x82", "\xf0\x9f\x98"}) {
    const std::string text =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Effect><Name>Fx</Name><Technique><Name>T") + tail;
    // Places the terminating zero in the last readable byte. With a page of 4096 and a text of 90
    // bytes, the copy starts at offset 4096 - 91 = 4005. The text has to fit into one page.
    char* copy = static_cast<char*>(pages) + page - (text.size() + 1);
    memcpy(copy, text.c_str(), text.size() + 1);
    effect = Effect();
    // What was read before the cut stays; the test is that reading ends.
    EffectFile::ReadEffects(context, copy, effect);
    // Whether the cut technique is kept is left open; there just cannot be more than the one that
    // was begun.
    EXPECT_LE(effect.GetTechniqueCount(), 1u) << tail;
  }
  munmap(pages, 2 * page);
}

// Every message of a bad element, and what the element still adds.
TEST_F(EffectFileTest, Messages) {
  // Pixel constants are c0 to c7 and vertex constants c0 to c95. A matrix fills four registers, so
  // its last possible start is 4 (4 + 3 = 7) or 92 (92 + 3 = 95). A register of -1 gets the same
  // message as a word or a missing attribute, while -2 gets the range message. The two huge
  // numbers check that the range test neither overflows when adding 3 nor takes 2^64 - 1 for -1.
  const struct {
    const char* name;
    std::string body;  // of a pass
    // The whole expected message, including its ending: some messages end with a newline and
    // others with a full stop. An attribute that is missing is printed as (null).
    std::string message;
  } cases[] = {
      {"unknown render state", "<RenderState State='AlphaBlend' Value='True'/>",
       std::string("Error: Find: AlphaBlend; expected: ") + kRenderStateNames + "."},
      {"missing state", "<RenderState Value='True'/>",
       std::string("Error: Find: (null); expected: ") + kRenderStateNames + "."},
      {"attribute names are exact", "<RenderState state='CullMode' Value='None'/>",
       std::string("Error: Find: (null); expected: ") + kRenderStateNames + "."},
      {"bad table value", "<RenderState State='CullMode' Value='Back'/>",
       "Error: Find: Back; expected: CCW, CW, NONE."},
      {"digit for a boolean", "<RenderState State='ZWriteEnable' Value='1'/>",
       "Error: Find: 1; expected: TRUE or FALSE."},
      {"missing value", "<RenderState State='FogStart'/>", "Error: Find: (null); expected: float number."},
      {"unknown stage state", "<Stage><TextureStageState State='Blend' Value='Add'/></Stage>",
       "Error: Find: Blend; expected: ADDRESSU, ADDRESSV, ADDRESSW, ALPHAARG0, ALPHAARG1, ALPHAARG2, ALPHAOP, "
       "BORDERCOLOR, BUMPENVLOFFSET, BUMPENVLSCALE, BUMPENVMAT00, BUMPENVMAT01, BUMPENVMAT10, BUMPENVMAT11, "
       "COLORARG0, COLORARG1, COLORARG2, COLOROP, MAGFILTER, MAXANISOTROPY, MAXMIPLEVEL, MINFILTER, MIPFILTER, "
       "MIPMAPLODBIAS, RESULTARG, TEXCOORDINDEX, TEXTURETRANSFORMFLAGS."},
      {"number for an argument", "<Stage><TextureStageState State='ColorArg1' Value='2'/></Stage>",
       std::string("Error: Find: 2; expected: ") + kArguments + "."},
      {"literal texture", "<Stage><Texture Value='Diffuse'/></Stage>",
       "Warning: Texture value is not a variable(\"Diffuse\")."},
      {"texture without value", "<Stage><Texture/></Stage>", "Warning: Texture value is not a variable(\"(null)\")."},
      {"world transform", "<Transform State='World' Value='Variable:W'/>",
       "Error: Find World; Expected: PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, "
       "TEXTURE6, TEXTURE7, VIEW\n"},
      {"literal transform", "<Transform State='View' Value='W'/>", "Transformation value must be variable\n"},
      {"register word", "<VertexShaderConstant Register='x' Type='Float4' Value='(1,2,3,4)'/>",
       "Error in VertexShaderConstant->Register: Find x; Expected Integer\n"},
      {"register missing", "<VertexShaderConstant Type='Float4' Value='(1,2,3,4)'/>",
       "Error in VertexShaderConstant->Register: Find (null); Expected Integer\n"},
      {"register minus one", "<PixelShaderConstant Register='-1' Type='Float4' Value='(1,2,3,4)'/>",
       "Error in PixelShaderConstant->Register: Find -1; Expected Integer\n"},
      {"constant type", "<PixelShaderConstant Register='0' Type='Vector' Value='(1,2,3,4)'/>",
       "Error in PixelShaderConstant->Type: Find Vector; Expected \"Matrix\" or \"Float4\"\n"},
      {"constant type missing", "<VertexShaderConstant Register='0' Value='(1,2,3,4)'/>",
       "Error in VertexShaderConstant->Type: Find (null); Expected \"Matrix\" or \"Float4\"\n"},
      {"three numbers", "<PixelShaderConstant Register='0' Type='Float4' Value='(1, 2, 3)'/>",
       "Error in PixelShaderConstant->Value: Find (1, 2, 3); Expected variable or vector\n"},
      {"blank before a comma", "<VertexShaderConstant Register='0' Type='Float4' Value='(1 ,2,3,4)'/>",
       "Error in VertexShaderConstant->Value: Find (1 ,2,3,4); Expected variable or vector\n"},
      {"pixel register past c7", "<PixelShaderConstant Register='8' Type='Float4' Value='(1,2,3,4)'/>",
       "Error in PixelShaderConstant->Register: Find 8; Expected 0 to 7\n"},
      {"pixel matrix past c7", "<PixelShaderConstant Register='5' Type='Matrix' Value='Variable:M'/>",
       "Error in PixelShaderConstant->Register: Find 5; Expected 0 to 4\n"},
      {"vertex matrix past c95", "<VertexShaderConstant Register='93' Type='Matrix' Value='Variable:M'/>",
       "Error in VertexShaderConstant->Register: Find 93; Expected 0 to 92\n"},
      {"register at the largest long", "<VertexShaderConstant Register='9223372036854775807' Type='Matrix' "
       "Value='Variable:M'/>",
       "Error in VertexShaderConstant->Register: Find 9223372036854775807; Expected 0 to 92\n"},
      {"register past the largest long", "<PixelShaderConstant Register='18446744073709551615' Type='Float4' "
       "Value='(1,2,3,4)'/>",
       "Error in PixelShaderConstant->Register: Find 18446744073709551615; Expected 0 to 7\n"},
      {"negative register", "<VertexShaderConstant Register='-2' Type='Float4' Value='Variable:V'/>",
       "Error in VertexShaderConstant->Register: Find -2; Expected 0 to 95\n"},
      {"declaration type",
       "<VertexShader><Declaration><Stream><Register Number='0' Type='Float5'/></Stream></Declaration></VertexShader>",
       "Error in Declaration->Stream->Register->Type: Find Float5; Expected one of: COLOR, FLOAT1, FLOAT2, FLOAT3, "
       "FLOAT4, SHORT2, SHORT4, UBYTE4\n"},
      {"declaration number missing",
       "<VertexShader><Declaration><Stream><Register Type='Float3'/></Stream></Declaration></VertexShader>",
       "Error in Declaration->Stream->Register->Number: Find (null); Expected Integer\n"},
      {"declaration register past v15",
       "<VertexShader><Declaration><Stream><Register Number='16' Type='Float3'/></Stream></Declaration>"
       "</VertexShader>",
       "Error in Declaration->Stream->Register->Number: Find 16; Expected 0 to 15\n"},
      {"vertex link", "<VertexShader Link='Nowhere'/>", "Can't find link to vertex shader Nowhere\n"},
      {"pixel link", "<PixelShader Link='Nowhere'/>", "Can't find link to pixel shader Nowhere\n"},
      {"match literal", std::string("<PixelShader><Match Value='Pow' Equal='1'/>") + kPixelCode + "</PixelShader>",
       "Expected variable in 'Value' attribute\n"},
      {"match without equal",
       std::string("<PixelShader><Match Value='Variable:Pow'/>") + kPixelCode + "</PixelShader>",
       "Expected integer in 'Equal' attribute\n"},
  };
  for (const auto& c : cases) {
    // A bad element does not fail the read: the return value stays true, and the message is the
    // sole sign of the mistake.
    ASSERT_TRUE(Read(InPass(c.body))) << c.name;
    // The one-element list also shows that a read starts with no messages, since the context is
    // the same for all cases and those of earlier rows are gone.
    EXPECT_EQ(context.messages, std::vector<std::string>{c.message}) << c.name;
    ASSERT_EQ(effect.GetTechniqueCount(), 1u) << c.name;
    const EffectPass& pass = Pass();
    // The sum covers the states, textures, transforms and constants. Shader lists are not in it,
    // as the two Match rows also carry valid code.
    EXPECT_EQ(pass.renderStates.size() + pass.textureStageStates.size() + pass.textures.size() +
                  pass.transforms.size() + pass.vertexShaderConstants.size() + pass.pixelShaderConstants.size(),
              0u)
        << c.name << ": a bad element adds nothing";
  }
}

// The reader parses by recursion: text nested deeper than any effect file is
// refused before parsing, with a message; what opens no element does not
// count.
TEST_F(EffectFileTest, TextNestedTooDeeplyIsRefusedBeforeParsing) {
  // The root counts as level 1, so the loops add depth - 1 elements: nested(64) is Effect with 63
  // x elements inside. The quoted '>' in the attribute checks that the depth count does not take
  // it for the end of the tag.
  auto nested = [](size_t depth) {
    std::string text = "<Effect><Name>Deep</Name>";
    for (size_t i = 1; i < depth; ++i) text += "<x a='>'>";
    for (size_t i = 1; i < depth; ++i) text += "</x>";
    return text + "</Effect>";
  };
  // Many tags, but just one level: 1000 inside a comment, three inside CDATA and 1000 that close
  // themselves. Counting any of these groups as open elements could push the depth towards or past
  // the limit.
  std::string flat = "<Effect><Name>Flat</Name><!--";
  for (int i = 0; i < 1000; ++i) flat += "<y>";
  flat += "--><![CDATA[<z><z><z>]]>";
  for (int i = 0; i < 1000; ++i) flat += "<w/>";
  flat += "</Effect>";
  // 64 is the deepest text that is read and 65 the first refused. The message for the last nested
  // case names the full 100000, so counting goes on to the end of the text instead of stopping at
  // the limit.
  const struct {
    const char* name;
    std::string text;
    bool read;
    const char* message;
  } cases[] = {
      {"64 levels", nested(64), true, nullptr},
      {"65 levels", nested(65), false,
       "Error: the effect text nests its elements 65 deep, more than 64; it is not read\n"},
      {"100,000 levels", nested(100000), false,
       "Error: the effect text nests its elements 100000 deep, more than 64; it is not read\n"},
      {"comments, CDATA and empty elements open nothing", flat, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    effect = Effect();
    // Unlike a bad element, refused nesting makes the read itself return false.
    EXPECT_EQ(Read(c.text), c.read);
    // A null message stands for a text that has to be read without any complaint.
    if (c.message)
      EXPECT_EQ(context.messages, std::vector<std::string>{c.message});
    else
      EXPECT_TRUE(context.messages.empty());
  }
}

TEST_F(EffectFileTest, ShaderMessagesAndRefusedShaders) {
  // An assembler error: its text, no alternative, the technique stays.
  ASSERT_TRUE(Read(InPass("<PixelShader><Code><![CDATA[ps.1.1\nbogus r0, v0\n]]></Code></PixelShader>")));
  ASSERT_EQ(context.messages.size(), 1u);
  EXPECT_EQ(context.messages[0].rfind("Error in pixel shader: line 2", 0), 0u) << context.messages[0];
  EXPECT_EQ(context.messages[0].back(), '\n');
  ASSERT_EQ(effect.GetTechniqueCount(), 1u);
  // The pass itself stays and can be applied, only without a pixel shader.
  EXPECT_TRUE(Pass().pixelShaders.empty());

  // A shader the device refuses drops its technique; the next one is read.
  device.acceptPixelShader = [](const DWORD* function) { return function[0] != 0xFFFF0104u; };
  // 0xFFFF0104 is the version token that starts ps.1.4 code, so the device refuses the first
  // technique's pixel shader and accepts the ps.1.1 one. Vertex shader V comes earlier in the same
  // pass and already exists when the refusal happens, which makes its removal worth checking.
  ASSERT_TRUE(Read(std::string("<Effect><Name>Gold</Name>") +
                   "<Technique><Name>Pixel shader 1.4</Name><Pass><VertexShader Name='V'>" + kDeclaration +
                   kVertexCode + "</VertexShader><PixelShader><Code><![CDATA[ps.1.4\nmov r0, v0\n]]></Code></PixelShader>" +
                   "</Pass></Technique><Technique><Name>Pixel shader 1.1</Name><Pass><PixelShader>" + kPixelCode +
                   "</PixelShader></Pass></Technique></Effect>"));
  EXPECT_EQ(context.messages,
            std::vector<std::string>{"Effect Gold: Failed to create pixel shader: D3DERR_INVALIDCALL\n"});
  ASSERT_EQ(effect.GetTechniqueCount(), 1u);
  EXPECT_EQ(effect.GetTechnique(0).GetName(), "Pixel shader 1.1");
  ASSERT_EQ(Pass().pixelShaders.size(), 1u);
  // The dropped technique's vertex shader is deleted again and its name forgotten.
  EXPECT_TRUE(device.liveVertexShaders.empty());
  EXPECT_EQ(device.livePixelShaders.size(), 1u);
  // If the name stayed, a later Link='V' would hand out the handle of a deleted shader.
  EXPECT_EQ(context.namedVertexShaders.count("V"), 0u);
}

TEST_F(EffectFileTest, DisabledDropsTechniquesPassesAndTheRestOfAStage) {
  // Technique A has four passes, and the first and third are disabled. B is disabled after two
  // passes have been read, and C has a single pass that is disabled after its shader was created.
  // The place of the Disabled element decides what has been read, and so recorded, before it takes
  // effect.
  ASSERT_TRUE(Read(
      "<Effect><Name>Fx</Name>"
      "<Technique><Name>A</Name>"
      "<Pass><Disabled/><RenderState State='CullMode' Value='Variable:Early'/></Pass>"
      "<Pass><RenderState State='CullMode' Value='Variable:Cull'/>"
      "<Stage><TextureStageState State='ColorOp' Value='Add'/><DISABLED/>"
      "<TextureStageState State='AlphaOp' Value='Add'/></Stage>"
      "<Stage><TextureStageState State='ColorOp' Value='Modulate'/></Stage></Pass>"
      "<Pass><RenderState State='ZEnable' Value='Variable:Z'/><Disabled/></Pass>"
      "<Pass><RenderState State='ZFunc' Value='Variable:Z'/></Pass>"
      "</Technique>"
      "<Technique><Name>B</Name><Pass/><Pass/><Disabled/><Pass/></Technique>"
      "<Technique><Name>C</Name><Pass><PixelShader>" +
      std::string(kPixelCode) + "</PixelShader><Disabled/></Pass></Technique>"
      "</Effect>"));
  EXPECT_EQ(context.messages, std::vector<std::string>{});
  // A and C remain. B is dropped as a whole, although two of its passes came before its Disabled
  // element.
  ASSERT_EQ(effect.GetTechniqueCount(), 2u);
  const EffectTechnique& a = effect.GetTechnique(0);
  ASSERT_EQ(a.GetPassCount(), 2u);
  // The states before the stage's Disabled stay; the next stage is stage 1.
  const EffectPass& first = a.GetPass(0);
  // ColorOp of the first stage and ColorOp of the second. The AlphaOp after the Disabled element
  // is skipped, and the rest of the pass is read as usual.
  ASSERT_EQ(first.textureStageStates.size(), 2u);
  EXPECT_EQ(first.textureStageStates[0].type, 1u);
  EXPECT_EQ(first.textureStageStates[1].stage, 1u);
  // A discarded pass does not advance the index: uses recorded before its
  // Disabled count for the pass read next.
  EXPECT_EQ(*a.VariableUse("Cull"), std::set<int32_t>{0});
  // The disabled third pass used Z while its index was 1, and the fourth pass then took the same
  // index, so both uses fall together in {1}.
  EXPECT_EQ(*a.VariableUse("Z"), std::set<int32_t>{1});
  EXPECT_FALSE(a.UsesVariable("Early"));  // never read
  EXPECT_EQ(effect.GetTechnique(1).GetName(), "C");
  // Disabling its one pass does not drop the technique; it stays with no passes, so callers cannot
  // count on pass 0.
  EXPECT_EQ(effect.GetTechnique(1).GetPassCount(), 0u);
  // The shader of the discarded pass is deleted again.
  EXPECT_TRUE(device.livePixelShaders.empty());
}

TEST_F(EffectFileTest, ElementNamesInAnyCaseAndVariablePrefixes) {
  // Element names and the "Variable:" prefix match in any case. Attribute names do not, as the
  // state='CullMode' row of Messages shows.
  ASSERT_TRUE(Read(
      "<EFFECT><name>Fx</name><technique><NAME>T</NAME><pass>"
      "<renderstate State='CullMode' Value='VARIABLE:Cull'/>"
      "<RenderState State='ZEnable' Value='variable:'/>"
      "<Unknown State='ZEnable' Value='True'/>"
      "</pass></technique></EFFECT>"));
  EXPECT_EQ(context.messages, std::vector<std::string>{});
  EXPECT_EQ(effect.GetName(), "Fx");
  ASSERT_EQ(effect.GetTechniqueCount(), 1u);
  // The Unknown element adds nothing and causes no message, even though its attributes would suit
  // a RenderState.
  ASSERT_EQ(Pass().renderStates.size(), 2u);
  EXPECT_EQ(Pass().renderStates[0].variable->name, "Cull");
  EXPECT_EQ(Pass().renderStates[1].variable->name, "");  // the prefix alone: the empty name
  EXPECT_TRUE(effect.GetTechnique(0).UsesVariable(""));

  // The read fails if no Effect element is found, be it another root, broken text or an empty
  // string. An Effect element without content is enough for success.
  EXPECT_FALSE(Read("<NotAnEffect/>"));
  EXPECT_FALSE(Read("not xml at all <"));
  EXPECT_FALSE(Read(""));
  EXPECT_TRUE(Read("<Effect/>"));
}

TEST_F(EffectFileTest, TwoEffectElementsAndALateName) {
  // Both Effect elements are read into the same object: techniques and conditions add up, while a
  // Name overwrites the one before. The second element starts without a name of its own on
  // purpose.
  ASSERT_TRUE(Read(
      "<Effect><Name>First</Name><Condition><Texture>Diffuse</Texture></Condition>"
      "<Technique><Name>T1</Name></Technique><Name>Renamed</Name></Effect>"
      "<Effect><Condition><Texture>Light</Texture></Condition><Technique><Name>T2</Name></Technique>"
      "<Name>Last</Name></Effect>"));
  // The name read last wins, even though it follows the techniques.
  EXPECT_EQ(effect.GetName(), "Last");
  EXPECT_EQ(effect.GetConditions(), (std::vector<Effect::Condition>{{"Diffuse", ""}, {"Light", ""}}));
  ASSERT_EQ(effect.GetTechniqueCount(), 2u);
  // Each technique keeps the name the effect had when it was read.
  EXPECT_EQ(effect.GetTechnique(0).GetEffectName(), "First");
  // When T2 was read, the second element had not reached its Name yet, so the effect was still
  // called "Renamed" from the first one.
  EXPECT_EQ(effect.GetTechnique(1).GetEffectName(), "Renamed");
}

TEST_F(EffectFileTest, MatchGovernsTheCodeAfterItAndAnyLink) {
  // Each Code element adds one alternative, and a Match applies to the code that follows it until
  // the next Match. The first shader element thus gives three alternatives: without a condition,
  // for 3 and for 4. The link adds a fourth.
  ASSERT_TRUE(Read(InPass(std::string("<PixelShader Name='P'>") + kPixelCode +
                          "<Match Value='Variable:SpecularPow' Equal='3' Default='3'/>" + kPixelCode +
                          "<Match Value='Variable:SpecularPow' Equal='4' Default='7'/>" + kPixelCode +
                          "</PixelShader><PixelShader Link='P'><Match Value='Variable:Other' Equal='9'/>"
                          "</PixelShader>")));
  EXPECT_EQ(context.messages, std::vector<std::string>{});
  const EffectPass& pass = Pass();
  ASSERT_EQ(pass.pixelShaders.size(), 4u);
  EXPECT_FALSE(pass.pixelShaders[0].match);  // before any Match
  EXPECT_EQ(pass.pixelShaders[1].equal, 3u);
  EXPECT_EQ(pass.pixelShaders[2].equal, 4u);
  // Both Match elements name SpecularPow, so they share one variable object; that is why one
  // Default can overwrite the other.
  EXPECT_EQ(pass.pixelShaders[1].match.get(), pass.pixelShaders[2].match.get());
  // The later Default overwrites the earlier one while reading.
  EXPECT_EQ(pass.pixelShaders[1].match->dwordValue, 7u);
  // The link takes the last shader of that name and the element's Match.
  EXPECT_EQ(pass.pixelShaders[3].shader, pass.pixelShaders[2].shader);
  EXPECT_EQ(pass.pixelShaders[3].match->name, "Other");
  EXPECT_EQ(pass.pixelShaders[3].equal, 9u);
  // A Match without Default gives the variable neither a value nor a type; the type stays unset
  // until something sets it.
  EXPECT_EQ(effect.GetTechnique(0).FindVariable("Other")->type, EffectVariable::kUnset);

  // A Default writes through the DWORD rule: the variable is a DWORD from then on.
  ASSERT_TRUE(Read(InPass(std::string("<PixelShaderConstant Register='0' Type='Float4' Value='Variable:V'/>") +
                          "<PixelShader><Match Value='Variable:V' Equal='1' Default='2'/>" + kPixelCode +
                          "</PixelShader>")));
  EffectTechnique& technique = effect.GetTechnique(0);
  const float vector[4] = {1, 1, 1, 1};
  // The variable became a DWORD through its Default, so the vector is ignored: the value stays 2
  // and the vector stays zero. Ones are used because they would show up against the initial zeros.
  technique.SetVector("V", vector);
  EXPECT_EQ(technique.FindVariable("V")->type, EffectVariable::kDword);
  EXPECT_EQ(technique.FindVariable("V")->dwordValue, 2u);
  EXPECT_EQ(technique.FindVariable("V")->vectorValue[0], 0.0f);
}

// Declarations: tokens, semantics, and the declaration and named shaders
// that carry over to later elements and later reading calls.
TEST_F(EffectFileTest, DeclarationsAndLinksCarryOver) {
  // These reads share one context, and their order matters: later ones rely on the name BumpVS and
  // the declaration read here.
  ASSERT_TRUE(Read(InPass(std::string("<VertexShader Name='BumpVS'>") + kDeclaration + kVertexCode +
                          "</VertexShader>")));
  ASSERT_EQ(device.declarations.size(), 1u);
  // Direct3D 8 declaration tokens: 0x20000000 plus the number opens a stream, and 0x40000000 plus
  // the type in bits 16 and up plus the register number adds an input. Float3 is type 2, so
  // register 7 gives 0x40020007.
  EXPECT_EQ(device.declarations[0], (std::vector<DWORD>{0x20000000, 0x40020000, 0x40020003, 0x20000001, 0x40020007}));
  // Position, Normal and Tangent set bits 0, 1 and 3 between them. Position with Binormal further
  // down gives bits 0 and 4.
  EXPECT_EQ(Pass().vertexSemantics.to_ulong(), 0b01011u);
  EXPECT_TRUE(effect.GetTechnique(0).PassUsesTangent(0));
  // Kept to compare with the link below. at() throws on an empty list, where [] would read past
  // its end.
  const uint32_t handle = Pass().vertexShaders.at(0).shader;

  // The next file, same context: a shader without a declaration uses the
  // last one read; a link finds the shader named before, with its semantics.
  ASSERT_TRUE(Read(InPass(std::string("<VertexShader>") + kVertexCode + "</VertexShader>")));
  ASSERT_EQ(device.declarations.size(), 2u);
  EXPECT_EQ(device.declarations[1], device.declarations[0]);
  EXPECT_EQ(Pass().vertexSemantics.to_ulong(), 0b01011u);
  ASSERT_TRUE(Read(InPass("<VertexShader Link='BumpVS'/>")));
  EXPECT_EQ(context.messages, std::vector<std::string>{});
  ASSERT_EQ(Pass().vertexShaders.size(), 1u);
  // The effect that created the shader has been replaced twice by now, so the name and the handle
  // have to come from the context.
  EXPECT_EQ(Pass().vertexShaders[0].shader, handle);
  EXPECT_TRUE(Pass().UsesTangent());

  // A register whose type is rejected adds no token but keeps its semantics.
  ASSERT_TRUE(Read(InPass(std::string("<VertexShader><Declaration><Stream>"
                                      "<Register Number='0' Type='Float3' Semantics='Position'/>"
                                      "<Register Number='1' Type='Bad' Semantics='Binormal'/>"
                                      "</Stream></Declaration>") +
                          kVertexCode + "</VertexShader>")));
  EXPECT_EQ(context.messages.size(), 1u);
  // The stream token and register 0 remain; the rejected register 1 leaves no gap or placeholder.
  EXPECT_EQ(device.declarations.back(), (std::vector<DWORD>{0x20000000, 0x40020000}));
  // Bit 4 is the Binormal of the rejected register. The set is also built anew for a new
  // declaration, as the earlier bits 1 and 3 are gone.
  EXPECT_EQ(Pass().vertexSemantics.to_ulong(), 0b10001u);

  // A link to a shader named later in the text is not found.
  ASSERT_TRUE(Read(InPass(std::string("<PixelShader Link='Later'/><PixelShader Name='Later'>") + kPixelCode +
                          "</PixelShader>")));
  EXPECT_EQ(context.messages, std::vector<std::string>{"Can't find link to pixel shader Later\n"});

  // A fresh context has no declaration: the shader gets no tokens.
  EffectReadContext fresh;
  Effect other;
  ASSERT_TRUE(EffectFile::ReadEffects(fresh, InPass(std::string("<VertexShader>") + kVertexCode +
                                                    "</VertexShader>").c_str(),
                                      other));
  // The device is shared with the other reads, so the last record belongs to this shader: it was
  // still created, with an empty declaration.
  EXPECT_TRUE(device.declarations.back().empty());
}

TEST_F(EffectFileTest, LiteralVectorsAndIntegers) {
  // A vector starts with "(" and has commas between its four numbers. The closing bracket may be
  // missing and text after the fourth number is ignored. Blanks may stand before a number, but not
  // before a comma, as Messages shows. In the fourth row 4e1 is read as 40.
  const struct {
    const char* value;
    bool accepted;
    float first, last;
  } vectors[] = {
      {"(1,2,3,4)", true, 1, 4},      {"( 1, 2, 3, 4)", true, 1, 4}, {"(1, 2, 3, 4", true, 1, 4},
      {"(1.5,-2,3,4e1) junk", true, 1.5f, 40}, {"1,2,3,4", false, 0, 0}, {"(1;2;3;4)", false, 0, 0},
  };
  for (const auto& v : vectors) {
    // The Type is Matrix on purpose, to show that a literal keeps its own type. Register 0 leaves
    // room for a matrix, so the range check cannot interfere.
    Read(InPass(std::string("<VertexShaderConstant Register='0' Type='Matrix' Value='") + v.value + "'/>"));
    ASSERT_EQ(Pass().vertexShaderConstants.size(), v.accepted ? 1u : 0u) << v.value;
    if (!v.accepted) continue;
    // A literal is always a Float4 value, whatever the Type says.
    const EffectVariable& local = *Pass().vertexShaderConstants[0].variable;
    EXPECT_EQ(local.type, EffectVariable::kFloat4) << v.value;
    EXPECT_EQ(local.vectorValue[0], v.first) << v.value;
    EXPECT_EQ(local.vectorValue[3], v.last) << v.value;
    EXPECT_EQ(local.name, "LocalVertexShaderConstant");
  }
  // Numbers follow the C rules for prefixes: 0x is hexadecimal and a leading 0 is octal, so "010"
  // is 8 and not 10. A sign or leading blanks are accepted, and reading stops at the first
  // character that does not fit, so "12abc" is 12.
  const struct {
    const char* text;
    uint32_t reg;
  } registers[] = {{"0x10", 16}, {"010", 8}, {"12abc", 12}, {"+3", 3}, {" 5", 5}};
  for (const auto& r : registers) {
    // The value is a variable, so no literal has to be parsed and the register alone decides the
    // outcome.
    Read(InPass(std::string("<VertexShaderConstant Register='") + r.text + "' Type='Float4' Value='Variable:V'/>"));
    ASSERT_EQ(Pass().vertexShaderConstants.size(), 1u) << r.text;
    EXPECT_EQ(Pass().vertexShaderConstants[0].reg, r.reg) << r.text;
  }
}

TEST_F(EffectFileTest, NameAndConditionBlocks) {
  Effect meta;
  // The block readers take a single element without an Effect around it and fill just that part of
  // the effect passed in.
  EXPECT_TRUE(EffectFile::ReadNameBlock(context, "<Name>Water</Name>", meta));
  EXPECT_EQ(meta.GetName(), "Water");
  EXPECT_TRUE(EffectFile::ReadConditionBlock(
      context, "<Condition><Texture>Projection</Texture><Texture Type='Cube'>Environment</Texture></Condition>",
      meta));
  EXPECT_EQ(meta.GetConditions(),
            (std::vector<Effect::Condition>{{"Projection", ""}, {"Environment", "Cube"}}));
  // Unreadable or empty text also returns true and leaves the effect as it was, so the result
  // cannot tell a caller whether anything was read. The two checks below confirm that the earlier
  // name and both conditions survive.
  EXPECT_TRUE(EffectFile::ReadConditionBlock(context, "<<<", meta));
  EXPECT_TRUE(EffectFile::ReadNameBlock(context, "", meta));
  EXPECT_EQ(meta.GetConditions().size(), 2u);
  EXPECT_EQ(meta.GetName(), "Water");
}
