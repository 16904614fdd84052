// Scripts on the scene: the proxy hands out the scene wrapper, the wrapper
// hands out object handles (one per name, living in globals), handles move,
// link and unlink their objects, tuning values reach scripts, and every
// wrong argument is refused with its message and a neutral answer. Scripts
// run in the script host exactly as the bindings publish them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "ScriptTestSupport.h"
#include "animation/LuaBinding.h"
#include "animation/LuaObject.h"
#include "animation/LuaProxy.h"
#include "d3dapp/TextLayer.h"
#include "graphics/effects/Material.h"
#include "scene/GeomObject.h"
#include "scene/Scene.h"
#include "utils/TuningControl.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

// Gives every test its own scene, tuning control, clock and script host. The raw pointers below
// are shortcuts for the test body: the objects are handed to the scene through AddObject, and the
// fixture never deletes them itself.
class LuaSceneBindingTest : public ::testing::Test {
 protected:
  // The three objects go in and the tree is updated before the host is made, so tests may read
  // m_World straight away, as the link test does when it saves the child's transform.
  void SetUp() override {
    m_Scene = std::make_unique<Scene>(nullptr);
    m_Parent = new Object("Parent");
    // The rotation call writes the whole matrix, so the x offset has to be set after it. A parent
    // that is both turned and moved makes the link test strict: a child that simply kept its local
    // matrix would visibly jump.
    D3DXMatrixRotationZ(&m_Parent->m_Local, 0.5f);
    m_Parent->m_Local._41 = 10.0f;
    m_Scene->AddObject(m_Parent);
    m_Child = new Object("Child");
    D3DXMatrixTranslation(&m_Child->m_Local, 1.0f, 2.0f, 3.0f);
    m_Scene->AddObject(m_Child);
    m_Rock = new GeomObject("Rock");
    // A single mesh, which is why the range message further down reads "[0, 0]" and index 1 is
    // refused.
    m_Rock->AddMesh(BoxMesh(m_Rock, D3DXVECTOR3(-1, -1, 0), D3DXVECTOR3(1, 1, 2)));
    m_Scene->AddObject(m_Rock);
    m_Scene->GetRoot()->UpdateTree();
    // Asking for the leaf creates it with 2.5 as its value, which a script later reads back
    // through GetCtrlValue.
    m_Control.GetLeaf("Fish.Speed", 2.5f);
    m_Host = std::make_unique<LuaScriptHost>(m_Scene.get(), &m_Control, nullptr, &m_Clock);
  }

  // Also called by hand in the middle of a test, so it has to bear running twice; resetting an
  // empty pointer does nothing. m_Parent, m_Child and m_Rock dangle afterwards until SetUp fills
  // them again.
  void TearDown() override {
    m_Host.reset();  // the handles go before the scene they point into
    m_Scene.reset();
  }

  // A failing assert inside the script comes back as the error text and fails the test here.
  // ASSERT_TRUE leaves this helper alone, not the calling test, so the lines after a failed Run
  // still execute.
  void Run(const std::string& code) {
    std::string error;
    ASSERT_TRUE(m_Host->Run(code, "test", &error)) << error;
  }

  SteppedClock m_Clock;
  std::unique_ptr<Scene> m_Scene;
  Object* m_Parent = nullptr;
  Object* m_Child = nullptr;
  GeomObject* m_Rock = nullptr;
  TuningControl::CControl m_Control;
  // Declared last, so it would be destroyed first even without TearDown: the host was given
  // pointers to the scene, the control and the clock above.
  std::unique_ptr<LuaScriptHost> m_Host;
};

TEST_F(LuaSceneBindingTest, AScriptGetsTheSceneAndOneHandlePerObject) {
  // The empty Vector table is defined first because GetPosition uses the global of that name as
  // the metatable of its result, which the script compares by identity.
  Run(R"lua(
    Vector = {}
    local scene = Proxy:GetScene()
    assert(scene == MainScene and Proxy:GetScene() == scene)
    local parent = scene:GetObject("Parent")
    assert(parent == Parent and scene:GetObject("Parent") == parent)
    assert(parent:GetName() == "Parent")
    local p = scene:GetObject("Child"):GetPosition()
    assert(p[1] == 1 and p[2] == 2 and p[3] == 3 and getmetatable(p) == Vector)
    -- GetObject finds a geometry handle made first; the other order makes a
    -- second handle that takes the global over.
    local rock = scene:GetGeomObject("Rock")
    assert(scene:GetObject("Rock") == rock and rock:IsVisible())
    local plain = scene:GetObject("Parent")
    assert(plain == parent)
  )lua");
  lua_Scene* wrapper = m_Host->GetProxy()->GetSceneWrapper();
  ASSERT_NE(wrapper, nullptr);
  // Six lookups, three handles: the repeated requests for Parent and the plain request for Rock
  // were answered with handles already in the list.
  EXPECT_EQ(wrapper->GetWrappers().size(), 3u);  // Parent, Child, Rock

  LogMark log;
  // Child already has a plain handle from the first script, so asking for it as geometry logs the
  // warning about the double name, then the failed lookup, and yields nil. Rock goes the other way
  // round without a word, since its geometry handle also serves a plain request.
  Run(R"lua(
    local plainChild = MainScene:GetObject("Child")
    local geomChild = MainScene:GetGeomObject("Child")
    assert(geomChild == nil)
    local plainRock = MainScene:GetObject("Rock")
    assert(plainRock == Rock)
  )lua");
  EXPECT_EQ(Unstamped(log.Text()),
            "Warning. There is object and GeomObject in scene with name \"Child\"\n"
            "Error in function Scene:GetGeomObject() no object with name \"Child\"\n");
}

TEST_F(LuaSceneBindingTest, LinkAndUnlinkKeepTheWorldTransform) {
  // A copy taken before linking; both comparisons below are made against it.
  const D3DXMATRIX before = m_Child->m_World;
  Run(R"lua(
    local parent = Proxy:GetScene():GetObject("Parent")
    local child = MainScene:GetObject("Child")
    parent:Link(child)
  )lua");
  ASSERT_EQ(m_Child->m_pParent, m_Parent);
  // Having a new parent is not enough: if the root still listed the child as well, a walk down the
  // tree would reach it twice.
  EXPECT_EQ(m_Scene->GetRoot()->m_Children.end(),
            std::find(m_Scene->GetRoot()->m_Children.begin(), m_Scene->GetRoot()->m_Children.end(), m_Child));
  // World matrices are recomputed from the locals here, so the comparison tests the local matrix
  // that Link produced. With the parent at x = 10 and turned by 0.5, the child's offset (-9, 2, 3)
  // becomes a local position of about (-6.94, 6.07, 3), which maps back to (1, 2, 3).
  m_Scene->GetRoot()->UpdateTree();
  // Row i / 4 and column i % 4 visit the sixteen elements in order, so a failure at i = 6 means
  // m[1][2]. The tolerance absorbs the rounding of going into the parent's space and back.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m_Child->m_World.m[i / 4][i % 4], before.m[i / 4][i % 4], 1e-5f) << i;

  Run("Parent:Unlink(Child)");
  EXPECT_EQ(m_Child->m_pParent, m_Scene->GetRoot());
  EXPECT_TRUE(m_Parent->m_Children.empty());
  // The same check on the way back: the local matrix must now be expressed relative to the root
  // again.
  m_Scene->GetRoot()->UpdateTree();
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m_Child->m_World.m[i / 4][i % 4], before.m[i / 4][i % 4], 1e-5f) << i;

  // SetPosition drops the rotation.
  Run("Parent:SetPosition(4, 5, 6)");
  EXPECT_EQ(WorldTranslation(m_Parent), D3DXVECTOR3(4, 5, 6));
  // With the rotation of 0.5 still in place this element would be its cosine, about 0.878.
  EXPECT_FLOAT_EQ(m_Parent->m_World._11, 1.0f);

  // A geometry handle is no lua_Object: the script gets the type error and
  // nothing moves.
  Run(R"lua(
    local ok, message = pcall(Parent.Link, Parent, MainScene:GetGeomObject("Rock"))
    assert(not ok)
    assert(message:find("bad argument #1 to 'Link' %(lua_Object expected, got userdata%)"), message)
    ok, message = pcall(Parent.Link, Parent, 7)
    assert(not ok and message:find("lua_Object expected, got number"), message)
  )lua");
  EXPECT_EQ(m_Rock->m_pParent, m_Scene->GetRoot());
}

TEST_F(LuaSceneBindingTest, TuningValuesReachScripts) {
  // Reading an unknown path answers 0 and creates the leaf. RegisterInCtrl puts its leaf under
  // "LuaVariables.", so registering "Fish.Speed" does not pick up the 2.5 of the leaf with that
  // plain path, and Speed starts at 0. The named callback runs during registration with the value
  // 0, in a coroutine kept in the global OnDepth_coroutine, which is what lets it yield.
  Run(R"lua(
    assert(Proxy:GetCtrlValue("Fish.Speed") == 2.5)
    assert(Proxy:GetCtrlValue("Fish.Depth") == 0)
    Proxy:RegisterInCtrl("Speed", "Fish.Speed", false, "")
    assert(Speed == 0)
    function OnDepth(v) Seen = v; coroutine.yield() end
    Proxy:RegisterInCtrl("Depth", "Pond.Depth", true, "OnDepth")
    assert(Seen == 0 and type(OnDepth_coroutine) == "thread")
  )lua");
  EXPECT_NE(m_Control.FindLeaf("Fish.Depth"), nullptr);
  EXPECT_NE(m_Control.FindLeaf("LuaVariables.Fish.Speed"), nullptr);
  ASSERT_EQ(m_Host->GetProxy()->GetValues().size(), 2u);
  EXPECT_EQ(m_Host->GetProxy()->GetValues()[1]->controlPath, "LuaVariables.Pond.Depth");

  // Update carries the leaf's value over to the script global. Values are listed in order of
  // registration, so index 0 is Speed and index 1 is Depth.
  m_Control.GetLeaf("LuaVariables.Fish.Speed")->GetValues().front().Set(7.0f);
  m_Host->GetProxy()->GetValues()[0]->Update(m_Host->GetState());
  Run("assert(Speed == 7)");

  // One step from zero, so the total time and the elapsed time are both 0.25.
  m_Clock.Advance(0.25f);
  Run("assert(math.abs(Proxy:GetTime() - 0.25) < 1e-6 and math.abs(Proxy:GetElapsedTime() - 0.25) < 1e-6)");
}

// Every wrong argument of the scene, proxy and handle methods: the exact log
// text (stamps removed) and the script's answer.
TEST_F(LuaSceneBindingTest, WrongArgumentsAreLoggedAndAnsweredNeutrally) {
  // Fetching the handles publishes the globals Parent and Rock, which the cases below use without
  // fetching them again.
  Run(R"lua(
    Proxy:GetScene():GetObject("Parent")
    MainScene:GetGeomObject("Rock")
  )lua");
  Material* material = new Material();
  m_Scene->AddMaterial("Granite", material);
  // The cases run one after another in the same host, so a refused call must leave nothing behind
  // that would disturb a later case or the checks after the loop.
  const struct {
    const char* code;
    const char* log;
  } cases[] = {
      {"assert(MainScene:GetObject(nil) == nil)", "Error in function Scene:GetObject bad parameters\n"},
      {"assert(MainScene:GetObject('Nope') == nil)", "Error in function Scene:GetObject() no object with name \"Nope\"\n"},
      {"assert(MainScene:GetGeomObject({}) == nil)", "Error in function Scene:GetGeomObject bad parameters\n"},
      {"assert(Proxy:GetCtrlValue(true) == nil)",
       "Error: Bad parameter(1) at function lua_Proxy::GetCtrlValue expected string\n"},
      {"Proxy:RegisterInCtrl('a', 'b', false, nil)",
       "Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n"},
      {"Proxy:RegisterInCtrl('a', 'b', 1, 'f')",
       "Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n"},
      {"Proxy:RegisterInCtrl('a', {}, true, 'f')",
       "Error: Bad parameter(2) at function lua_Proxy::RegisterInCtrl expected string\n"},
      {"Proxy:RegisterInCtrl(nil, 'b', true, 'f')",
       "Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n"},
      {"Parent:SetPosition(1, 'x', 3)",
       "Object Error: bad parameters at function Object::SetPosition\n\tObject name: \"Parent\"\n"},
      {"assert(Parent:IsAnimationStarted() == false)",
       "Object Error: bad parameter(1) at function lua_Object::IsAnimationStarted. expected string\n"
       "\tObject name: \"Parent\"\n"},
      {"Parent:SetStartAnimationFromParent(true, 1)",
       "Error at function lua_Object::SetStartAnimationFromParent bad parameter 2 expected boolean.\n"
       "\tObject name: \"Parent\"\n"},
      {"Parent:SetStartAnimationFromParent(nil, true)",
       "Error at function lua_Object::SetStartAnimationFromParent bad parameter 1 expected boolean.\n"
       "\tObject name: \"Parent\"\n"},
      {"Parent:OutputDebugInfo(1)",
       "Object Error: bad parameters at function lua_Object::OutputDebugInfo\n\tObject name: \"Parent\"\n"},
      {"Parent:SetBoundingBoxSize('big')",
       "Object Error: bad parameters at function lua_Object::SetBoundingBoxSize\n\tObject name: \"Parent\"\n"},
      {"Parent:Clone(nil)", "Object Error: bad parameters at function lua_Object::Clone\n\tObject name: \"Parent\"\n"},
      {"assert(Parent:GetDistanceToUnit(5) == 0)",
       "Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n\tObject name: \"Parent\"\n"},
      {"Parent:AddAnimation('walk', 1)",
       "Units Error: bad parameters at function AnimationController::AddAnimation\n\tObject name: \"Parent\"\n"},
      {"Parent:StartAnimation('walk', 1, true)",
       "Units Error: bad parameters at function AnimationController::Start\n\tObject name: \"Parent\"\n"},
      {"Parent:StopAnimation('walk', 1)",
       "Units Error: bad parameters at function AnimationController::Stop\n\tObject name: \"Parent\"\n"},
      {"Rock:SetVisible(0)",
       "Object Error: bad parameters at function lua_GeomObject::SetVisible\n\tObject name: \"Rock\"\n"},
      {"Rock:Clone('Pebble')", "Object Error: bad parameters at function lua_GeomObject::Clone\n\tObject name: \"Rock\"\n"},
      {"Rock:AddMeshAnimation('wobble', 0)",
       "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddMeshAnimation\n"
       "\tlua_GeomObject name: \"Rock\"\n"},
      {"Rock:AddSkeletalAnimation('walk', 'Bones', 1, 'end')",
       "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddSkeletalAnimation\n"
       "\tlua_GeomObject name: \"Rock\"\n"},
      {"Rock:SetMaterial('Granite', 'first')",
       "lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial expected number.\n"
       "\tlua_GeomObject name: \"Rock\"\n"},
      {"Rock:SetMaterial(nil, 0)",
       "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial expected string.\n"
       "\tlua_GeomObject name: \"Rock\"\n"},
      {"Rock:SetMaterial('Marble', 0)",
       "Error at function lua_GeomObject::SetMaterial, no material with name Marble.\n\tlua_GeomObject name: \"Rock\"\n"},
      {"Rock:SetMaterial('Granite', 1)",
       "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [0, 0].\n"
       "\tlua_GeomObject name: \"Rock\"\n"},
  };
  for (const auto& c : cases) {
    // A new mark for every case limits the text to what that case logged. The comparison is for
    // equality, so an extra message fails as surely as a missing one.
    LogMark log;
    Run(c.code);
    EXPECT_EQ(Unstamped(log.Text()), c.log) << c.code;
  }
  // The good calls change what the bad ones left alone.
  EXPECT_EQ(m_Rock->GetMesh(0)->material, nullptr);
  // The mesh number is truncated, so 0.9 selects mesh 0, the one that exists. Clone takes a suffix
  // rather than a full name: "Parent" with 'Copy' gives "ParentCopy".
  Run("Rock:SetMaterial('Granite', 0.9) Rock:SetVisible(false) Parent:Clone('Copy')");
  EXPECT_EQ(m_Rock->GetMesh(0)->material, material);
  EXPECT_FALSE(m_Rock->IsVisible());
  ASSERT_NE(m_Scene->FindObject("ParentCopy"), nullptr);
  EXPECT_EQ(m_Scene->FindObject("ParentCopy")->GetType(), Object::kPlainObject);
}

TEST_F(LuaSceneBindingTest, DeletedHandlesNoLongerReachTheirObjects) {
  Run(R"lua(
    Kept = Proxy:GetScene():GetObject("Parent")
    Parent = nil  -- the script's own reference outlives the global
    Kept:OutputDebugInfo(true)
  )lua");
  LogMark log;
  // Deletes the scene wrapper together with its handles. One handle was made, hence one line in
  // the log, even though the script had already cleared the global Parent.
  m_Host->GetProxy()->DeleteScene();
  EXPECT_EQ(Unstamped(log.Text()), "\tLuaObject \"Parent\" deleted.\n");
  // The instance the script kept has lost its class: calling it is a script
  // error, never a call on a deleted handle.
  std::string error;
  // Calls the host directly because an error is the expected result; the fixture's Run would
  // report it as a failure.
  EXPECT_FALSE(m_Host->Run("Kept:GetName()", "test", &error));
  EXPECT_NE(error.find("attempt to index"), std::string::npos) << error;
  EXPECT_FALSE(m_Host->Run("MainScene:GetObject('Child')", "test", &error));
}

TEST_F(LuaSceneBindingTest, ScriptsReachNoFilesOrPrograms) {
  // In Lua a __metatable field makes getmetatable return that field instead of the real table, and
  // makes setmetatable raise an error. The debug library could get around both, which is one more
  // reason for it to be absent.
  Run(R"lua(
    assert(os == nil and io == nil and package == nil and debug == nil)
    assert(dofile == nil and loadfile == nil)
    assert(coroutine and string and table and math)
    -- The engine's metatables are out of the scripts' reach.
    assert(getmetatable(Proxy) == "lua_Proxy")
    assert(not pcall(setmetatable, lua_Object, {}))
  )lua");
  // A handle made by a script itself holds no object: it answers neutrally.
  LogMark log;
  Run("local h = lua_Object() assert(h:GetName() == nil)");
  EXPECT_EQ(Unstamped(log.Text()), "Object Error: no object attached at function lua_Object::GetName\n");
}

// No finaliser of a script runs inside a method (an error raised there would
// cross C++ frames), and no script stops the collector.
TEST_F(LuaSceneBindingTest, ScriptsCannotRunCodeInsideTheCollectorNorStopIt) {
  // In Lua 5.1 newproxy is the way a script gets a userdata whose metatable it can fill, and so a
  // __gc of its own; finalisers on plain tables are ignored there. Counting, collecting and
  // stepping stay available, while the options that stop or tune the collector raise an error that
  // pcall catches.
  Run(R"lua(
    assert(newproxy == nil)
    assert(type(collectgarbage("count")) == "number")
    collectgarbage()
    collectgarbage("collect")
    collectgarbage("step", 1)
    for _, option in ipairs({"stop", "setpause", "setstepmul", "restart"}) do
      local ok, message = pcall(collectgarbage, option, 1000)
      assert(not ok and message:find("is not open to scripts", 1, true), option)
    end
  )lua");
}

// A script may replace the class globals and the globals that hold the
// handles: the engine still makes each instance through its class and hands
// out the one it made, so nothing is owned (and deleted) twice.
TEST_F(LuaSceneBindingTest, ReplacedGlobalsNeverMakeTheEngineOwnAnInstanceTwice) {
  // In the first case the replaced class function would answer with Parent's handle when Child is
  // asked for. If the engine took that result as its new handle, Parent's would be listed twice
  // and deleted twice.
  const struct {
    const char* name;
    const char* code;
  } cases[] = {
      {"lua_Object answering another handle",
       "local parent = Proxy:GetScene():GetObject('Parent') "
       "lua_Object = function() return parent end "
       "local child = MainScene:GetObject('Child') "
       "assert(child ~= parent and child:GetName() == 'Child' and parent:GetName() == 'Parent')"},
      {"lua_GeomObject raising", "lua_GeomObject = function() error('hijacked') end "
                                 "assert(Proxy:GetScene():GetGeomObject('Rock'):GetName() == 'Rock')"},
      {"lua_Scene answering the proxy", "lua_Scene = function() return Proxy end "
                                        "local scene = Proxy:GetScene() "
                                        "assert(scene ~= Proxy and scene:GetObject('Parent'):GetName() == 'Parent')"},
      {"the handle's global overwritten", "Proxy:GetScene():GetObject('Parent') Parent = 5 "
                                          "assert(MainScene:GetObject('Parent'):GetName() == 'Parent')"},
      {"the scene's global overwritten", "Proxy:GetScene() MainScene = 5 "
                                         "assert(Proxy:GetScene():GetObject('Child'):GetName() == 'Child')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host per case, since the scripts overwrite globals. The new host is built before the
    // assignment destroys the old one, so for a moment both exist on the same scene.
    m_Host = std::make_unique<LuaScriptHost>(m_Scene.get(), &m_Control, nullptr, &m_Clock);
    Run(c.code);
    lua_Scene* wrapper = m_Host->GetProxy()->GetSceneWrapper();
    ASSERT_NE(wrapper, nullptr);
    // Works on a copy, which may be sorted freely. Sorting brings equal pointers side by side, so
    // adjacent_find sees any duplicate: a, b, a becomes a, a, b.
    std::vector<lua_Object*> handles = wrapper->GetWrappers();
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end()) << "a handle listed twice";
  }
  // An object that has its owner already is not taken again.
  EXPECT_FALSE(LuaScriptHost::Adopt(m_Host->GetState(), m_Host->GetProxy()));
}

// Link never hangs an object below one of its own descendants: the next
// walk down the tree would never end.
TEST_F(LuaSceneBindingTest, LinkRefusesAParentThatLiesBelowTheChild) {
  // In the second case the chain is Parent, Child, Rock, with Stone as the script's name for
  // Rock's handle. The check therefore has to look through the whole subtree, not just at direct
  // children.
  const struct {
    const char* name;
    const char* code;
    const char* log;
  } cases[] = {
      {"the child linked back", "Parent:Link(Child) Child:Link(Parent)",
       "lua_Object::Link refused: \"Child\" lies below \"Parent\"\n"},
      {"a grandchild linked back", "Parent:Link(Child) Child:Link(Stone) Stone:Link(Parent)",
       "lua_Object::Link refused: \"Rock\" lies below \"Parent\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the scene by hand, because the links made by the previous case would otherwise
    // still be in place.
    TearDown();
    SetUp();
    // The handles are fetched before the log mark is set, so the compared text holds the refusal
    // alone.
    Run("local scene = Proxy:GetScene() scene:GetObject('Parent') scene:GetObject('Child') "
        "Stone = scene:GetObject('Rock')");
    LogMark log;
    Run(c.code);
    EXPECT_EQ(Unstamped(log.Text()), c.log);
    // Both checks are ASSERTs so that a loop in the tree ends the test here; UpdateTree below
    // would never return from one.
    ASSERT_EQ(m_Parent->m_pParent, m_Scene->GetRoot());
    ASSERT_FALSE(m_Parent->HasInTree(m_Scene->GetRoot()));
    m_Scene->GetRoot()->UpdateTree();
  }
}

// The keys lie at 0 and 2000 ms, and at 1/30 second a frame the script's range 0 to 60 covers
// exactly that stretch.
TEST_F(LuaSceneBindingTest, ScriptsDefineStartAndStopAnimations) {
  D3DXMATRIX key;
  D3DXMatrixTranslation(&key, 10, 0, 0);
  m_Parent->AddKey(0, key);
  D3DXMatrixTranslation(&key, 20, 0, 0);
  m_Parent->AddKey(2000, key);
  m_Parent->m_FrameDuration = 1.0f / 30.0f;
  Run(R"lua(
    local p = Proxy:GetScene():GetObject("Parent")
    p:AddAnimation("slide", 0, 60)
    assert(not p:IsAnimationStarted("slide"))
    p:StartAnimation("slide", 2.9, false, false)
    assert(p:IsAnimationStarted("slide"))
  )lua");
  EXPECT_EQ(m_Parent->m_AnimLoops, 2);  // loops are truncated
  LogMark log;
  // StopAnimation wants a boolean as its second argument. The number 1 is refused and the
  // animation goes on playing.
  Run("Parent:StopAnimation('slide', 1) assert(Parent:IsAnimationStarted('slide'))");
  EXPECT_EQ(Unstamped(log.Text()),
            "Units Error: bad parameters at function AnimationController::Stop\n\tObject name: \"Parent\"\n");
  // Stopping freezes the object's clock: time passes for it only before.
  auto clockMoves = [this] {
    const float before = m_Parent->m_Timer.GetTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    GetGlobalTimer()->Update();
    return m_Parent->m_Timer.GetTime() != before;
  };
  // Has to be checked before the stop. It shows that the clock does run, without which the false
  // result afterwards would prove nothing.
  EXPECT_TRUE(clockMoves());
  Run("Parent:StopAnimation('slide', true)");
  EXPECT_FALSE(clockMoves());
}

TEST_F(LuaSceneBindingTest, TheDebugBoxIsQueuedOnlyWithDebugOutput) {
  Run("Proxy:GetScene():GetObject('Child'):SetBoundingBoxSize(4)");
  // Child is the single handle made so far, so it is the front one; the next line confirms that
  // before it is used.
  lua_Object* child = m_Host->GetProxy()->GetSceneWrapper()->GetWrappers().front();
  ASSERT_EQ(child->GetObject(), m_Child);
  CTextRenderer* overlay = CTextRenderer::Instance();
  // The overlay is one shared instance, so it is emptied first, and again at the end so that no
  // lines are left for other tests.
  overlay->Clear();
  child->DrawDebugInfo();
  EXPECT_TRUE(overlay->GetWorldLines().GetVertices().empty());
  Run("Child:OutputDebugInfo(true)");
  child->DrawDebugInfo();
  // Twelve edges of the cube of edge 4 around (1, 2, 3); with no device there
  // is no view to place the name in.
  const auto& vertices = overlay->GetWorldLines().GetVertices();
  // Two vertices for each of the twelve edges.
  ASSERT_EQ(vertices.size(), 24u);
  for (const auto& v : vertices) {
    // Half the edge length is 2, so x is -1 or 3 at every corner. These values are exact in a
    // float, which allows a comparison without tolerance.
    EXPECT_EQ(std::fabs(v.x - 1.0f), 2.0f);
    EXPECT_EQ(std::fabs(v.y - 2.0f), 2.0f);
    EXPECT_EQ(std::fabs(v.z - 3.0f), 2.0f);
  }
  overlay->Clear();
}

}  // namespace
