#include "product/CameraSelector.h"

#include <cerrno>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "scene/Camera.h"
#include "scene/ControlledCamera.h"
#include "scene/Scene.h"
#include "utils/Log.h"
#include "utils/Random.h"
#include "utils/TuningControl.h"

namespace {

// A package names its groups from 1 without gaps; a number beyond this is a
// damaged name, and making that many groups would only eat memory.
constexpr int kMaxCameraGroups = 256;
// The old flight is frozen, not stopped: it keeps its pose while the new
// shot fades in.
constexpr float kFrozenSpeed = 0.0001f;
constexpr float kPi = 3.1415927f;

// The choice rule over use counters: a random one of the least used, not the
// previous pick again unless it is the only candidate; the pick is counted.
// Indices for which usable is false are never candidates.
template <class Usable>
int PickLeastUsed(std::vector<int>& useCounts, int& previous, Usable usable) {
  int usableCount = 0;
  for (size_t i = 0; i < useCounts.size(); ++i)
    if (usable(i)) ++usableCount;
  if (usableCount == 0) return -1;
  std::vector<int> candidates;
  int pick = -1;
  do {
    int least = INT_MAX;
    for (size_t i = 0; i < useCounts.size(); ++i)
      if (usable(i) && useCounts[i] < least) least = useCounts[i];
    candidates.clear();
    for (size_t i = 0; i < useCounts.size(); ++i)
      if (usable(i) && useCounts[i] == least) candidates.push_back(int(i));
    pick = candidates[size_t(Rand()) % candidates.size()];
    // The counters keep the previous pick from being the only candidate
    // while there are others; the second test keeps a loop from ever
    // spinning should they not.
  } while (pick == previous && usableCount >= 2 && candidates.size() >= 2);
  ++useCounts[size_t(pick)];
  previous = pick;
  return pick;
}

// One "%d" field as sscanf reads it, without its overflow: white space, an
// optional sign, digits, the value within int.
bool ReadInt(const char*& p, int& value) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* digits = p + ((*p == '+' || *p == '-') ? 1 : 0);
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(p, &end, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  value = int(v);
  p = end;
  return true;
}

float Tuning(TuningControl::CControl& tuning, const char* name) { return *tuning.GetValuePtr(name); }

}  // namespace

// ---------------------------------------------------------------------------
// CameraGroup

void CameraGroup::Add(const CameraEntry& entry) {
  m_Entries.push_back(entry);
  m_UseCounts.push_back(0);
  m_PreviousPick = -1;
}

int CameraGroup::PickIndex() {
  return PickLeastUsed(m_UseCounts, m_PreviousPick, [](size_t) { return true; });
}

// ---------------------------------------------------------------------------
// CameraSelector

CameraSelector::CameraSelector(CTimer* source) : m_ShotTimer(source, 1.0f, 0.0f) {}

void CameraSelector::Clear() {
  m_Groups.clear();
  m_UseCounts.clear();
  m_PreviousPick = -1;
  m_Current = CameraEntry();
  m_ShotLength = 0.0f;
}

void CameraSelector::AddCamera(const CameraEntry& entry) {
  if (entry.group <= 0 || !entry.camera) return;
  if (entry.group > kMaxCameraGroups || !(entry.length > 0.0f)) {
    g_Log.Printf("Error: camera shot of group %d and %g seconds ignored\n", entry.group, double(entry.length));
    return;
  }
  while (m_Groups.size() < size_t(entry.group)) {
    m_Groups.emplace_back();
    m_UseCounts.push_back(0);
    m_PreviousPick = -1;
  }
  m_Groups[size_t(entry.group - 1)].Add(entry);
}

int CameraSelector::PickableGroupCount() const {
  int count = 0;
  for (const CameraGroup& group : m_Groups)
    if (!group.m_Entries.empty()) ++count;
  return count;
}

int CameraSelector::PickGroup() {
  // A gap in the group numbers leaves an empty group: it is never chosen.
  return PickLeastUsed(m_UseCounts, m_PreviousPick, [this](size_t i) { return !m_Groups[i].m_Entries.empty(); });
}

CameraEntry& CameraSelector::PickRandom(CameraEntry& entry) {
  const int group = PickGroup();
  if (group < 0) return entry;
  CameraGroup& g = m_Groups[size_t(group)];
  entry = g.m_Entries[size_t(g.PickIndex())];
  return entry;
}

Camera* CameraSelector::Update() {
  const float t = m_ShotTimer.GetTime();
  if (t < m_ShotLength) return m_Current.camera;
  Camera* old = m_Current.camera;
  if (old && old->IsAnimatingRecursive()) {
    old->m_Timer.SetSpeed(kFrozenSpeed);
    old->SetAnimationSpeedRecursive(kFrozenSpeed);
  }
  m_ShotTimer.SetTime(0.0f);
  const int group = PickGroup();
  if (group < 0) return m_Current.camera;  // no shots at all: try again next frame
  CameraGroup& g = m_Groups[size_t(group)];
  m_Current = g.m_Entries[size_t(g.PickIndex())];
  m_ShotLength = m_Current.length;
  Camera* camera = m_Current.camera;
  // Key times are in milliseconds: this speed makes the flight last the shot.
  const float speed = float(camera->m_EndMs - camera->m_StartMs) / m_ShotLength * 0.001f;
  camera->StartAnimation(camera->m_StartMs, camera->m_EndMs, 0.0f, speed, -1, true, false);
  return camera;
}

float CameraSelector::GetFadeLevel() {
  // Without a single shot the selector never cuts: rather than a black
  // screen for ever, the scene's own camera is shown in full.
  if (!m_Current.camera && PickableGroupCount() == 0) return 1.0f;
  const float t = m_ShotTimer.GetTime();
  const float b = m_BlackTime;
  float x = 1.0f;
  // A black time of 0 or less means no fade (it would divide by zero).
  if (b > 0.0f) {
    if (t <= b)
      x = t / b;
    else if (t > m_ShotLength - b)
      x = (m_ShotLength - t) / b;
  }
  x = std::min(1.0f, std::max(0.0f, x));
  return (1.0f + std::sin(x * kPi - kPi / 2.0f)) / 2.0f;
}

// ---------------------------------------------------------------------------
// Set-up and per frame

bool ParseCameraName(const std::string& name, int& group, int& seconds) {
  static const char kPrefix[] = "Camera";
  if (name.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0) return false;
  const char* p = name.c_str() + sizeof(kPrefix) - 1;
  int g = 0, s = 0;
  if (!ReadInt(p, g) || *p != '_') return false;
  ++p;
  if (!ReadInt(p, s)) return false;
  group = g;
  seconds = s;
  return true;
}

namespace {
std::vector<Camera*> SceneCameras(Scene& scene) {
  std::vector<Camera*> cameras;
  for (const auto& entry : scene.GetObjects())
    if (entry.second->GetType() == Object::kCamera) cameras.push_back(static_cast<Camera*>(entry.second));
  return cameras;
}
}  // namespace

void SetupCameras(Scene& scene, float aspectRatio, CameraSelector& selector) {
  for (Camera* camera : SceneCameras(scene)) {
    camera->SetAspect(aspectRatio);
    int group = 1, seconds = 10;
    if (ParseCameraName(camera->GetName(), group, seconds)) selector.AddCamera({camera, float(seconds), group});
  }
}

void UpdateCameras(Scene& scene, CameraSelector& selector, TuningControl::CControl& tuning, float& fadeLevel,
                   IDirect3DDevice8* device) {
  if (Tuning(tuning, "ControlledCamera.Enable") > 0.0f) {
    scene.UseControlledCamera();
    auto* camera = static_cast<CControlledCamera*>(scene.GetActiveCamera());
    camera->SetFov(Tuning(tuning, "ControlledCamera.FOV"));
    camera->SetAspect(Tuning(tuning, "ControlledCamera.AspectRatio"));
    camera->SetFar(Tuning(tuning, "ControlledCamera.FarPlane"));
    camera->SetNear(Tuning(tuning, "ControlledCamera.NearPlane"));
    camera->SetSpeeds(Tuning(tuning, "ControlledCamera.fForwardBackMoveSpeed"),
                      Tuning(tuning, "ControlledCamera.fLeftRightMoveSpeed"),
                      Tuning(tuning, "ControlledCamera.fUpDownMoveSpeed"),
                      Tuning(tuning, "ControlledCamera.fYawRotationSpeed"),
                      Tuning(tuning, "ControlledCamera.fPitchRotationSpeed"),
                      Tuning(tuning, "ControlledCamera.fRollRotationSpeed"));
    camera->SetSwizzleYZ(Tuning(tuning, "ControlledCamera.SwizzleYZ") > 0.5f);
  } else if (Tuning(tuning, "CameraSelector.Enable") > 0.0f) {
    selector.SetBlackTime(Tuning(tuning, "CameraSelector.BlackTime"));
    Camera* camera = selector.Update();
    fadeLevel = selector.GetFadeLevel();
    if (camera) scene.SetActiveCamera(camera);
  } else {
    const float number = Tuning(tuning, "CameraNo");
    const std::vector<Camera*> cameras = SceneCameras(scene);
    // Truncated towards zero, so -0.5 is camera 0 and -1 none; a NaN is none.
    if (number > -1.0f && number < float(cameras.size())) scene.SetActiveCamera(cameras[size_t(int(number))]);
    if (scene.GetActiveCamera()) scene.GetActiveCamera()->SetSwizzleYZ(false);
  }
  if (Camera* active = scene.GetActiveCamera()) active->Apply(device);
}
