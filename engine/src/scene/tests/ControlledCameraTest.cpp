/*
 * Drives the free-flying scene camera with synthetic keys, mouse events and view files, and checks
 * where it ends up. Most tests get the singleton from Instance, set its public fields, queue input
 * and call ProcessInput, where one call is one step of movement. Stored views pass through a file
 * in the current directory, which Instance reads and DestroyInstance writes, so each fixture test
 * works in a temporary folder. Keys, toggles and the SDL queue are shared by the whole process and
 * have to be cleared between tests.
 */
#include "scene/ControlledCamera.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "SceneTestSupport.h"
#include "d3dapp/MouseInput.h"
#include "win32_testing/MessagePump.h"
#include "win32_testing/TempFolder.h"
#include "windows.h"

using namespace scene_test;

namespace {

// Runs in a folder of its own (the views file lives in the current
// directory), with every key up and the DirectInput mouse acquired over
// SDL2's event queue, which the tests feed.
class ControlledCameraTest : public ::testing::Test {
 protected:
  // The order matters: the folder change comes before any camera can read a views file, and SDL's
  // event subsystem runs before the mouse device that is fed from its queue. DirectInput refuses
  // Acquire until a data format is set, so SetDataFormat precedes it.
  void SetUp() override {
    ASSERT_TRUE(getcwd(m_OldDirectory, sizeof(m_OldDirectory)));
    ASSERT_EQ(chdir(m_Folder.Path().c_str()), 0);
    platform::ResetVirtualKeyStates();
    // The Caps Lock toggle is set apart from the up or down state of the keys; left on, it would
    // cut each expected key movement to a fifth.
    platform::SetVirtualKeyToggle(VK_CAPITAL, false);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
    IDirectInputDevice8* mouse = GetMouseInputDevice();
    ASSERT_NE(mouse, nullptr);
    mouse->SetDataFormat(&c_dfDIMouse);
    mouse->Acquire();
  }
  void TearDown() override {
    // The camera goes first, while the temporary folder is still current, because destroying it
    // can write the views file. Changing back any earlier would put that file in the directory the
    // test program was started from.
    CControlledCamera::DestroyInstance();
    ReleaseMouseInput();
    platform::ResetVirtualKeyStates();
    platform::SetVirtualKeyToggle(VK_CAPITAL, false);
    // Motion or wheel events a test left unread would otherwise move the camera of the next test.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    ASSERT_EQ(chdir(m_OldDirectory), 0);
  }
  // Keys stay down until they are released here with down = false or ResetVirtualKeyStates is
  // called, so a held key acts on every later ProcessInput.
  static void Hold(const std::vector<int>& keys, bool down = true) {
    for (int key : keys) platform::SetVirtualKeyState(key, down);
  }
  // Only the relative motion is filled in. The event waits in SDL's queue until the mouse device
  // is read, so it has to be pushed before the ProcessInput that should see it.
  static void MouseMotion(int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    SDL_PushEvent(&e);
  }
  static void Wheel(int notches) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = notches;
    SDL_PushEvent(&e);
  }
  // A missing file gives an empty vector, the same as an empty file, so callers check the size
  // before they index into it.
  std::vector<uint8_t> ReadViewsFile() {
    std::ifstream file(CControlledCamera::kStatesFileName, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
  }
  // Opening the stream truncates, so the bytes given become the whole file and nothing of a longer
  // earlier one remains.
  void WriteViewsFile(const std::vector<uint8_t>& bytes) {
    std::ofstream file(CControlledCamera::kStatesFileName, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Builds a record marked valid; the fields not passed in, fov among them, stay zero.
  static CameraState View(float x, float y, float z, float pitch, float yaw, float nearPlane, float farPlane) {
    CameraState s{};
    s.position[0] = x, s.position[1] = y, s.position[2] = z;
    s.pitch = pitch, s.yaw = yaw;
    s.nearPlane = nearPlane, s.farPlane = farPlane;
    s.valid = 1;
    return s;
  }

  win32_testing::TempFolder m_Folder{"views"};
  char m_OldDirectory[4096];
};

TEST_F(ControlledCameraTest, WithoutViewsOrCameraItStartsWithTheWideLens) {
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  EXPECT_EQ(CControlledCamera::Instance(nullptr), camera);
  EXPECT_FLOAT_EQ(camera->m_Near, 100.0f);
  EXPECT_FLOAT_EQ(camera->m_Far, 260000.0f);
  EXPECT_FLOAT_EQ(camera->m_fForwardBackMoveSpeed, 40.0f);
  EXPECT_EQ(camera->m_Position, D3DXVECTOR3(0, 0, 0));
  EXPECT_FLOAT_EQ(camera->m_Fov, 3.14159265f / 3);
}

TEST_F(ControlledCameraTest, TheActiveCameraGivesPlaceAnglesAndLens) {
  // The scene has Z up and the controlled camera's own position Y up, so y and z swap: scene (1,
  // 2, 3) becomes (1, 3, 2). The pitch taken over is the full quarter turn, beyond the 1.5607964
  // at which a mouse drag stops.
  Camera from("Camera01");
  from.SetNear(5.0f);
  from.SetFar(20000.0f);
  from.m_World = Translation(1, 2, 3);
  CControlledCamera* camera = CControlledCamera::Instance(&from);
  EXPECT_FLOAT_EQ(camera->m_Pitch, 1.5707963705062866f);  // looking along world -Z
  EXPECT_FLOAT_EQ(camera->m_Yaw, 0.0f);
  EXPECT_EQ(camera->m_Position, D3DXVECTOR3(1, 3, 2));  // the same point, Y up
  EXPECT_NEAR(camera->m_Near, 5.0f, 1e-3f);
  EXPECT_NEAR(camera->m_Far, 20000.0f, 5.0f);
  EXPECT_NEAR(camera->m_fForwardBackMoveSpeed, camera->m_Far / 200, 1e-3f);
  // The projection must match the source camera's bit for bit, while near and far above are
  // allowed a small tolerance.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(camera->m_Projection.m[i / 4][i % 4], from.m_Projection.m[i / 4][i % 4]);

  // Its view looks down the scene's -Z from the camera's place.
  camera->BuildView();
  D3DXVECTOR3 below(1, 2, -7), inView;
  // The point lies 10 units below the camera at (1, 2, 3) in scene axes, so it must land on the
  // view axis at depth 10. m_World is in scene axes too: its _42 is the scene's y, 2, not the 3
  // held in m_Position.y.
  D3DXVec3TransformCoord(&inView, &below, &camera->m_View);
  EXPECT_NEAR(inView.x, 0.0f, 1e-4f);
  EXPECT_NEAR(inView.y, 0.0f, 1e-4f);
  EXPECT_NEAR(inView.z, 10.0f, 1e-4f);
  EXPECT_FLOAT_EQ(camera->m_World._42, 2.0f);
}

TEST_F(ControlledCameraTest, AStoredFirstViewWinsOverTheActiveCamera) {
  std::vector<uint8_t> bytes(640, 0);
  const CameraState first = View(10, 20, 30, 0.25f, -0.5f, 4.0f, 8000.0f);
  // A record takes 64 bytes, so offset 64 is record 1, the one the camera starts from. Record 0
  // stays zeroed and hence not valid.
  memcpy(bytes.data() + 64, &first, 64);
  WriteViewsFile(bytes);
  Camera from("Camera01");
  CControlledCamera* camera = CControlledCamera::Instance(&from);
  EXPECT_EQ(camera->m_Position, D3DXVECTOR3(10, 20, 30));
  EXPECT_FLOAT_EQ(camera->m_Pitch, 0.25f);
  EXPECT_FLOAT_EQ(camera->m_Yaw, -0.5f);
  EXPECT_FLOAT_EQ(camera->m_Near, 4.0f);
  EXPECT_FLOAT_EQ(camera->m_Far, 8000.0f);
  // The speed here is not the far / 200 of the active camera case, which would give 40 for a far
  // plane of 8000.
  EXPECT_FLOAT_EQ(camera->m_fForwardBackMoveSpeed, 20.0f);
  EXPECT_FLOAT_EQ(camera->m_fUpDownMoveSpeed, 20.0f);
}

TEST_F(ControlledCameraTest, KeysAndTheMouseMoveTheCameraByItsSpeed) {
  // At pitch = yaw = 0 forward is +Z, right +X and the pan's down -Y.
  const struct {
    const char* name;
    std::vector<int> keys;
    bool capsLock, letters;
    int mouseX, mouseY, wheel;
    // The expected move for one step at the default speed of 40. Left beats right, while rise and
    // sink cancel out. One wheel notch moves 240, not 280, as the held key adds nothing. The pan
    // moves 12 per mouse count: 2 and 3 give 24 and -36.
    D3DXVECTOR3 moved;
  } cases[] = {
      {"strafe right", {VK_RIGHT}, false, false, 0, 0, 0, {40, 0, 0}},
      {"left and right: left only", {VK_LEFT, VK_RIGHT}, false, false, 0, 0, 0, {-40, 0, 0}},
      {"forward", {VK_UP}, false, false, 0, 0, 0, {0, 0, 40}},
      {"back", {VK_DOWN}, false, false, 0, 0, 0, {0, 0, -40}},
      {"rise and sink together", {VK_END, VK_INSERT}, false, false, 0, 0, 0, {0, 0, 0}},
      {"rise", {VK_END}, false, false, 0, 0, 0, {0, 40, 0}},
      {"Caps Lock: a fifth", {VK_UP, VK_RIGHT}, true, false, 0, 0, 0, {8, 0, 8}},
      {"the wheel replaces the keys", {VK_UP}, false, false, 0, 0, 1, {0, 0, 240}},
      {"pan with the right button", {VK_RBUTTON}, false, false, 2, 3, 0, {24, -36, 0}},
      {"letter scheme", {'D', 'W', VK_RIGHT}, false, true, 0, 0, 0, {40, 0, 40}},
      {"mouse without a button", {}, false, false, 30, 30, 0, {0, 0, 0}},
  };
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the origin, so the position after the step is the movement itself.
    camera->m_Position = D3DXVECTOR3(0, 0, 0);
    camera->m_LetterKeys = c.letters;
    platform::SetVirtualKeyToggle(VK_CAPITAL, c.capsLock);
    Hold(c.keys);
    if (c.mouseX || c.mouseY) MouseMotion(c.mouseX, c.mouseY);
    if (c.wheel) Wheel(c.wheel);
    camera->ProcessInput();
    platform::ResetVirtualKeyStates();
    EXPECT_NEAR(camera->m_Position.x, c.moved.x, 1e-3f);
    EXPECT_NEAR(camera->m_Position.y, c.moved.y, 1e-3f);
    EXPECT_NEAR(camera->m_Position.z, c.moved.z, 1e-3f);
    EXPECT_EQ(camera->m_Pitch, 0.0f);
  }
}

TEST_F(ControlledCameraTest, TheLeftButtonLooksUnslowedAndThePitchStopsShortOfStraightUp) {
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  // Caps Lock slows movement by keys, and is on here to show that looking around ignores it: 100
  // and 50 counts still turn by 0.002 radians each, giving 0.2 and 0.1.
  platform::SetVirtualKeyToggle(VK_CAPITAL, true);
  Hold({VK_LBUTTON});
  MouseMotion(100, 50);
  camera->ProcessInput();
  EXPECT_TRUE(camera->m_Dragging);
  EXPECT_NEAR(camera->m_Yaw, 0.2f, 1e-6f);
  EXPECT_NEAR(camera->m_Pitch, 0.1f, 1e-6f);
  // 5000 counts would add 10 radians; the pitch is held 0.01 short of a quarter turn instead.
  MouseMotion(0, 5000);
  camera->ProcessInput();
  EXPECT_FLOAT_EQ(camera->m_Pitch, 1.5607964f);
  Hold({VK_LBUTTON}, false);
  // m_Dragging follows the button only when input is processed, so the release needs a step of its
  // own.
  camera->ProcessInput();
  EXPECT_FALSE(camera->m_Dragging);

  // Looking along +X now (yaw pi/2), forward moves along +X.
  camera->SetAngles(0.0f, 1.5707963f);
  platform::SetVirtualKeyToggle(VK_CAPITAL, false);
  camera->m_Position = D3DXVECTOR3(0, 0, 0);
  Hold({VK_UP});
  camera->ProcessInput();
  EXPECT_NEAR(camera->m_Position.x, 40.0f, 1e-3f);
  EXPECT_NEAR(camera->m_Position.z, 0.0f, 1e-3f);
}

TEST_F(ControlledCameraTest, CtrlDigitStoresAViewAndTheDigitRestoresIt) {
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  camera->m_Position = D3DXVECTOR3(5, 6, 7);
  camera->SetAngles(0.3f, 0.4f);
  Hold({VK_CONTROL, '3'});
  camera->ProcessInput();
  // With Ctrl still down, the digit pressed later would store the view again instead of restoring
  // it.
  platform::ResetVirtualKeyStates();
  EXPECT_TRUE(camera->m_States[3].valid);

  camera->m_Position = D3DXVECTOR3(0, 0, 0);
  camera->SetAngles(0, 0);
  // The lens is changed as well, to show that restoring brings back the near plane of 100 along
  // with place and angles.
  camera->m_Near = 1.0f;
  Hold({'4'});  // an empty view: nothing
  camera->ProcessInput();
  EXPECT_EQ(camera->m_Position, D3DXVECTOR3(0, 0, 0));
  platform::ResetVirtualKeyStates();
  Hold({'3'});
  camera->ProcessInput();
  EXPECT_EQ(camera->m_Position, D3DXVECTOR3(5, 6, 7));
  EXPECT_FLOAT_EQ(camera->m_Pitch, 0.3f);
  EXPECT_FLOAT_EQ(camera->m_Yaw, 0.4f);
  EXPECT_FLOAT_EQ(camera->m_Near, 100.0f);
}

TEST_F(ControlledCameraTest, TheViewsFileRoundTripsWhole) {
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  camera->m_States[1] = View(1, 2, 3, 0.1f, 0.2f, 3.0f, 9000.0f);
  camera->m_States[9] = View(-4, -5, -6, -0.3f, 1.0f, 1.0f, 100.0f);
  camera->m_States[9].fov = 0.7f;  // a field the other camera kind uses stays
  // Destroying the camera is what writes the file, so it has to happen before the bytes are read
  // back.
  CControlledCamera::DestroyInstance();

  const std::vector<uint8_t> bytes = ReadViewsFile();
  ASSERT_EQ(bytes.size(), 640u);
  CameraState ninth;
  memcpy(&ninth, bytes.data() + 64 * 9, 64);
  EXPECT_EQ(ninth.position[1], -5.0f);
  EXPECT_EQ(ninth.fov, 0.7f);
  // These are the records the test never filled; byte 44 of each must be zero, marking it empty.
  for (int n : {0, 2, 3, 4, 5, 6, 7, 8}) EXPECT_EQ(bytes[64 * n + 44], 0) << "record " << n;
  EXPECT_FALSE(std::ifstream(std::string(CControlledCamera::kStatesFileName) + ".tmp").good());

  // A new camera reads the file back and starts from record 1, with no key pressed.
  camera = CControlledCamera::Instance(nullptr);
  EXPECT_EQ(camera->m_Position, D3DXVECTOR3(1, 2, 3));
  EXPECT_FLOAT_EQ(camera->m_States[9].farPlane, 100.0f);
}

TEST_F(ControlledCameraTest, AShortOrDamagedFileGivesEmptyViews) {
  const CameraState good = View(1, 2, 3, 0.1f, 0.2f, 3.0f, 9000.0f);
  CameraState nan = good;
  nan.farPlane = std::nanf("");
  CameraState inverted = good;
  inverted.nearPlane = 10000.0f;
  const struct {
    const char* name;
    std::vector<CameraState> records;
    // Bytes dropped from the end of the file. Cutting 10 from two records leaves 118, so record 0
    // is whole and record 1 is not.
    size_t cut;
    bool firstValid;
  } cases[] = {
      {"record 1 cut short", {good, good}, 10, false},
      {"a record with a NaN", {good, nan}, 0, false},
      {"near beyond far", {good, inverted}, 0, false},
      {"two whole records", {good, good}, 0, true},
      {"empty file", {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(c.records.size() * 64);
    if (!bytes.empty()) memcpy(bytes.data(), c.records.data(), bytes.size());
    bytes.resize(bytes.size() - c.cut);
    WriteViewsFile(bytes);
    CControlledCamera* camera = CControlledCamera::Instance(nullptr);
    EXPECT_EQ(camera->m_States[1].valid != 0, c.firstValid);
    // Records are judged one by one: a bad record 1 leaves record 0 valid, yet the camera still
    // starts with the default lens, since record 0 is not used for starting.
    EXPECT_EQ(camera->m_States[0].valid != 0, !c.records.empty());
    EXPECT_EQ(camera->m_Far, c.firstValid ? 9000.0f : 260000.0f);
    CControlledCamera::DestroyInstance();
    // Whatever was read, all ten records are written back, 640 bytes.
    EXPECT_EQ(ReadViewsFile().size(), 640u);
  }
}

TEST_F(ControlledCameraTest, ItsTimerStepsItFromTheMessageDispatch) {
  CControlledCamera* camera = CControlledCamera::Instance(nullptr);
  Hold({VK_RIGHT});
  // The 20 ms thread timer reaches the camera between frames, when the
  // window thread dispatches its messages: within a few passes of the loop,
  // 400 passes of 5 ms and more each are a hang.
  const auto stepped = [&] { return camera->m_Position.x != 0.0f; };
  EXPECT_TRUE(win32_testing::PumpMessagesUntil(stepped, 400)) << "no step of the timer in 400 passes";
  // At least one step of 40; more than one may have run before the loop looked.
  EXPECT_GE(camera->m_Position.x, 40.0f);
  // A camera made after an early delete is stepped by the same timer.
  CControlledCamera::DestroyInstance();
  // The lambda holds the camera variable by reference, so it now watches the new camera, which
  // starts at the origin with the right arrow still held.
  camera = CControlledCamera::Instance(nullptr);
  EXPECT_TRUE(win32_testing::PumpMessagesUntil(stepped, 400)) << "the new camera: no step of the timer in 400 passes";
  EXPECT_GE(camera->m_Position.x, 40.0f);
}

// Runs without the fixture, so no temporary folder is set up and the camera is a plain local
// object rather than the singleton.
TEST(ControlledCameraKeysTest, TheControlKeysOfEachScheme) {
  CControlledCamera camera;
  camera.m_StatesChanged = false;  // writes no file
  for (int vk : {255, int('0'), int('9'), VK_LBUTTON, VK_CONTROL, VK_CAPITAL, VK_END, VK_LEFT, VK_INSERT})
    EXPECT_TRUE(camera.IsControlKey(vk)) << vk;
  // The right button does not count as a control key, although ProcessInput pans while it is held.
  for (int vk : {VK_RBUTTON, int('A'), int('W'), VK_ESCAPE}) EXPECT_FALSE(camera.IsControlKey(vk)) << vk;
  camera.m_LetterKeys = true;
  EXPECT_TRUE(camera.IsControlKey('W'));
  // The schemes exclude each other: with letters on, the arrow key is no longer a control key.
  EXPECT_FALSE(camera.IsControlKey(VK_UP));
}

}  // namespace
