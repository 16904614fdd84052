// Geometry objects: reading, boxes, rays, the morph step, drawing with the
// per-object overrides, picking and cloning.
#include "scene/GeomObject.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <unordered_set>

#include "d3dapp/BitmapFont.h"
#include "d3dapp/GraphicsUtils.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/TextLayer.h"
#include "graphics/effects/Material.h"
#include "scene/Light.h"
#include "scene/Scene.h"
#include "utils/FileStorage.h"

MeshAnimation::MeshAnimation() : m_Timer(GetGlobalTimer(), 1.0f, 0.0f) {}

GeomObject::GeomObject(const std::string& name) : Object(name) {}

// A failed read shows only in m_ReadError; the object then exists with whatever meshes were read
// before the failure.
GeomObject::GeomObject(const std::string& name, FileStorage::CMemoryReader& reader, FileStorage::CPackage& package,
                       Scene& scene)
    : Object(name, reader) {
  if (reader.Failed()) {
    m_ReadError = "object part cut short";
    return;
  }
  ReadFrames(reader, package, scene);
}

// Reads the frames in two passes. The first reads frame 0 as full meshes; with more than one
// frame, the second goes back and reads all of them, frame 0 included, as plain shapes for
// morphing.
bool GeomObject::ReadFrames(FileStorage::CMemoryReader& reader, FileStorage::CPackage& package, Scene& scene) {
  // Just past the two bytes of the frame count, where frame 0 begins with its time.
  const uint32_t framesStart = reader.GetPosition() + 2;
  const uint16_t frameCount = reader.ReadU16();
  if (reader.Failed()) {
    m_ReadError = "frame count missing";
    return false;
  }
  if (frameCount == 0) return true;
  reader.ReadU32();  // frame 0's time: read again with the morph frames
  const uint16_t meshCount = reader.ReadU16();
  for (uint16_t i = 0; i < meshCount; ++i) {
    Mesh* mesh = new Mesh(this, &scene, i);
    std::string error;
    if (!mesh->Read(reader, package, frameCount == 1, &error)) {
      // No reference has been taken yet, so the mesh is deleted directly. The ones already added
      // are released by the destructor.
      delete mesh;
      m_ReadError = "mesh " + std::to_string(i) + ": " + error;
      return false;
    }
    AddMesh(mesh);
  }
  // A still object gets neither shapes nor frame times, so StartMeshAnimation refuses it.
  if (frameCount == 1) return true;

  reader.SetPosition(framesStart);
  for (uint16_t f = 0; f < frameCount; ++f) {
    MorphFrame frame;
    // Stored in milliseconds, kept in seconds: 1500 becomes 1.5.
    frame.time = float(reader.ReadU32()) * 0.001f;
    const uint16_t count = reader.ReadU16();
    if (reader.Failed()) {
      m_ReadError = "morph frame " + std::to_string(f) + " cut short";
      return false;
    }
    // Every frame must hold a shape of the same size for every mesh: the
    // morph step blends them vertex by vertex into the mesh's buffer.
    if (count != m_Meshes.size()) {
      m_ReadError = "morph frame " + std::to_string(f) + " has another mesh count than frame 0";
      return false;
    }
    for (uint16_t i = 0; i < count; ++i) {
      SoftwareMesh* shape = new SoftwareMesh();
      std::string error;
      const bool ok = shape->Read(reader, &error);
      // The record's count: a tangent preparation may have split the mesh's
      // vertices already.
      if (ok && shape->vertices.size() != m_Meshes[i]->GetRecordVertexCount())
        error = "another vertex count than frame 0";
      // Referenced and listed even when the read failed, so that the loop below releases the bad
      // shape along with the good ones of this frame.
      shape->AddRef();
      frame.shapes.push_back(shape);
      if (!error.empty()) {
        for (SoftwareMesh* s : frame.shapes) s->Release();
        m_ReadError = "morph frame " + std::to_string(f) + " mesh " + std::to_string(i) + ": " + error;
        return false;
      }
    }
    // Times and frames are added together, since FindMorphFrames finds an index in the times that
    // PreUpdate uses in m_Frames.
    AddFrameTime(frame.time);
    m_Frames.push_back(std::move(frame));
  }
  return true;
}

// Copies the object alone, without its children; CloneNode hangs the copied children below it.
// Morph shapes are shared with the source, while each mesh gets a new Mesh object.
GeomObject::GeomObject(const GeomObject& source, const std::string& name, bool duplicateMeshes)
    : Object(source, name), CObjectInformation(), Cullable(source) {
  m_ExcludedLights = source.m_ExcludedLights;
  m_HasExcludedLights = source.m_HasExcludedLights;
  m_MeshAnimation = source.m_MeshAnimation;
  m_Frames = source.m_Frames;
  // The copied list holds the same pointers, and both objects release them in their destructors,
  // so each needs its own reference.
  for (MorphFrame& frame : m_Frames)
    for (SoftwareMesh* shape : frame.shapes) shape->AddRef();
  m_Visible = source.m_Visible;
  m_AmbientColour = source.m_AmbientColour;
  m_OverrideAmbient = source.m_OverrideAmbient;
  m_ZWriteEnable = source.m_ZWriteEnable;
  m_OverrideSrcBlend = source.m_OverrideSrcBlend;
  m_SrcBlend = source.m_SrcBlend;
  m_OverrideDestBlend = source.m_OverrideDestBlend;
  m_DestBlend = source.m_DestBlend;
  m_OverrideFogColour = source.m_OverrideFogColour;
  m_FogColour = source.m_FogColour;
  m_OverrideAlphaTest = source.m_OverrideAlphaTest;
  m_AlphaTestEnable = source.m_AlphaTestEnable;
  m_OverrideFogEnable = source.m_OverrideFogEnable;
  m_FogEnable = source.m_FogEnable;
  m_DebugFlags = source.m_DebugFlags;
  m_Occludable = source.m_Occludable;
  m_Children.clear();
  m_HasChildren = false;
  for (Mesh* mesh : source.m_Meshes) {
    Mesh* copy = duplicateMeshes ? mesh->CloneWithOwnBuffers() : new Mesh(*mesh);
    // The copied mesh must point to this object instead of the source.
    copy->owner = this;
    AddMesh(copy);
  }
}

// Only gives up this object's references: shapes shared with a clone live on until the last holder
// releases them.
GeomObject::~GeomObject() {
  for (MorphFrame& frame : m_Frames)
    for (SoftwareMesh* shape : frame.shapes) shape->Release();
  for (Mesh* mesh : m_Meshes) mesh->Release();
}

void GeomObject::AddMesh(Mesh* mesh) {
  mesh->AddRef();
  m_Meshes.push_back(mesh);
}

void GeomObject::AddExcludedLight(Light* light) {
  m_HasExcludedLights = true;
  m_ExcludedLights.push_back(light);
}

// The first mesh's material speaks for the whole object; later meshes aren't asked.
bool GeomObject::IsTransparent() const {
  if (m_Meshes.empty() || !m_Meshes[0]->material) return false;
  const MaterialEffect& effect = m_Meshes[0]->material->effect;
  return effect.IsEnabled(MaterialEffect::kAlpha) || effect.IsEnabled(MaterialEffect::kDiffuseAlpha);
}

// ---------------------------------------------------------------------------
// Boxes and rays

D3DXVECTOR3 GeomObject::GetLocalBoxMax() const {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // Starts below every value so that the first corner wins. An object without meshes returns this
  // start, a maximum below the minimum, which callers can meet as an inverted box.
  D3DXVECTOR3 r(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (const Mesh* mesh : m_Meshes) {
    const D3DXVECTOR3 c = mesh->GetMaxCorner(identity);
    D3DXVec3Maximize(&r, &r, &c);
  }
  return r;
}

D3DXVECTOR3 GeomObject::GetLocalBoxMin() const {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  D3DXVECTOR3 r(FLT_MAX, FLT_MAX, FLT_MAX);
  for (const Mesh* mesh : m_Meshes) {
    const D3DXVECTOR3 c = mesh->GetMinCorner(identity);
    D3DXVec3Minimize(&r, &r, &c);
  }
  return r;
}

D3DXVECTOR3 GeomObject::GetWorldBoxMax() const {
  D3DXVECTOR3 r(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (const Mesh* mesh : m_Meshes) {
    const D3DXVECTOR3 c = mesh->GetMaxCorner(m_World);
    D3DXVec3Maximize(&r, &r, &c);
  }
  return r;
}

D3DXVECTOR3 GeomObject::GetWorldBoxMin() const {
  D3DXVECTOR3 r(FLT_MAX, FLT_MAX, FLT_MAX);
  for (const Mesh* mesh : m_Meshes) {
    const D3DXVECTOR3 c = mesh->GetMinCorner(m_World);
    D3DXVec3Minimize(&r, &r, &c);
  }
  return r;
}

// Tests every mesh and keeps the hit nearest to the origin. The output may be null, and it stays
// unwritten when nothing is hit.
bool GeomObject::IntersectRay(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, D3DXVECTOR3* hit) {
  bool any = false;
  float best = 0.0f;
  for (Mesh* mesh : m_Meshes) {
    D3DXVECTOR3 point;
    if (!mesh->IntersectRay(&point, origin, direction, m_World)) continue;
    const D3DXVECTOR3 d = point - origin;
    const float distance = D3DXVec3Length(&d);
    if (!any || distance < best) {
      best = distance;
      if (hit) *hit = point;
      any = true;
    }
  }
  return any;
}

uint32_t GeomObject::GetVertexCount() const {
  uint32_t n = 0;
  for (const Mesh* mesh : m_Meshes) n += mesh->vertexCount;
  return n;
}

uint32_t GeomObject::GetFaceCount() const {
  uint32_t n = 0;
  for (const Mesh* mesh : m_Meshes) n += uint32_t(mesh->indices.size() / 3);
  return n;
}

std::vector<MeshInformation> GeomObject::GetMeshInformation() const {
  std::vector<MeshInformation> list;
  for (const Mesh* mesh : m_Meshes) {
    // The names stay empty for a mesh without a material.
    MeshInformation info{mesh->GetFaceCount(), mesh->vertexCount, mesh->material != nullptr, "", ""};
    if (mesh->material) {
      info.material = mesh->material->GetName();
      info.effect = mesh->material->effect.GetName();
    }
    list.push_back(info);
  }
  return list;
}

// ---------------------------------------------------------------------------
// Morph animation

void GeomObject::StartMeshAnimation(uint32_t startMs, uint32_t endMs, uint32_t startOffsetMs, float speed,
                                    int32_t loops, bool returnToStart) {
  MeshAnimation& a = m_MeshAnimation;
  // Needs two frames to blend and a positive length. A refused call leaves an animation already
  // running as it was.
  if (a.m_FrameTimes.size() < 2 || startMs >= endMs) return;
  a.m_Start = float(startMs) * 0.001f;
  a.m_Length = float(endMs) * 0.001f - float(startMs) * 0.001f;
  a.m_Loops = loops;
  a.m_Timer.SetSpeed(speed);
  // The offset counts from the start of the clip. Start 1000, end 3000 and offset 500 give a
  // length of 2 s and a first key time of 1.5 s.
  a.m_Timer.SetTime(float(startOffsetMs) * 0.001f);
  a.m_ReturnToStart = returnToStart;
  a.m_Playing = true;
}

// Gives the pair (frame, frame + 1) around the key time and how far to blend between them. With
// times 0, 0.1 and 1.0 and key 0.4, the step is 0.5 and the guess frame 0; the walk moves on to
// frame 1, and the fraction is 0.3 / 0.9, a third.
void GeomObject::FindMorphFrames(float keyTime, uint32_t* frame, float* fraction) const {
  const std::vector<float>& times = m_MeshAnimation.m_FrameTimes;
  *frame = 0;
  *fraction = 0.0f;
  const int32_t count = int32_t(times.size());
  if (count < 2) return;
  const float step = (times[count - 1] - times[0]) / float(count - 1);
  // Frames are taken as evenly spaced for the first guess; the walk fixes it.
  const float guess = step > 0.0f ? (keyTime - times[0]) / step : -1.0f;
  // The negated test also catches NaN. Outside the range the outputs stay at the first frame, and
  // the cast below never sees a value it can't hold.
  if (!(guess >= 0.0f) || guess >= float(count)) return;
  const int32_t e = int32_t(guess);
  // On the last frame there is no next one, so it is given as the end of the pair before: with
  // four frames, frame 2 and fraction 1.
  if (e == count - 1) {
    *frame = uint32_t(count - 2);
    *fraction = 1.0f;
    return;
  }
  const auto take = [&](int32_t i) {
    *frame = uint32_t(i);
    // Two frames with the same time would divide by zero; the earlier one is taken.
    const float span = times[i + 1] - times[i];
    *fraction = span > 0.0f ? (keyTime - times[i]) / span : 0.0f;
  };
  // Uneven times can put the guess on either side. If its frame starts at or before the key, the
  // right pair is there or later, otherwise earlier.
  if (times[e] <= keyTime) {
    for (int32_t i = e; i + 1 < count; ++i)
      if (times[i] <= keyTime && keyTime <= times[i + 1]) return take(i);
  } else {
    for (int32_t i = e - 1; i >= 0; --i)
      if (times[i] <= keyTime && keyTime <= times[i + 1]) return take(i);
  }
}

// Advances the morph and writes the blended shape into the meshes. A length of zero is turned away
// first because the remainder below divides by it.
void GeomObject::PreUpdate() {
  MeshAnimation& a = m_MeshAnimation;
  if (!a.m_Playing || a.m_Length <= 0.0f) return;
  const float t = a.m_Timer.GetTime();
  float offset = std::fmod(t, a.m_Length);
  // Counts the finished runs; -1 loops without end. With length 2 and 3 loops, a time of 6.1 gives
  // floor(3.05) = 3 and stops.
  if (a.m_Loops != -1 && std::floor(t / a.m_Length) >= double(a.m_Loops)) {
    a.m_Playing = false;
    // The closing pose is still morphed in this call, as the next one returns at the top.
    offset = a.m_ReturnToStart ? 0.0f : a.m_Length;
  }
  uint32_t frame;
  float fraction;
  FindMorphFrames(a.m_Start + offset, &frame, &fraction);
  // Guards the access to frame + 1, also when the object has no frames at all.
  if (frame + 1 >= m_Frames.size()) return;
  const MorphFrame& from = m_Frames[frame];
  const MorphFrame& to = m_Frames[frame + 1];
  for (size_t b = 0; b < to.shapes.size() && b < m_Meshes.size() && b < from.shapes.size(); ++b)
    m_Meshes[b]->Morph(*from.shapes[b], *to.shapes[b], fraction);
}

// Remove also clears m_Culled, so a moved object is drawn without the tree's test until somebody
// adds it again.
void GeomObject::OnTransformChanged() {
  // Out of every node that lists it (its own and all above) and out of the
  // tree's entries: the boxes no longer hold it.
  if (m_pCullingTree) m_pCullingTree->Remove(this);
  Object::OnTransformChanged();
}

// ---------------------------------------------------------------------------
// Drawing

void GeomObject::SwitchExcludedLights(bool on) {
  // Draw calls this in pairs around the mesh: first with false to darken the excluded lights, then
  // with true to bring them back.
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  if (!on) {
    m_SwitchedOff.clear();
    for (Light* light : m_ExcludedLights) {
      if (!light || !light->m_bEnabled || light->m_DeviceIndex < 0) continue;
      const DWORD index = DWORD(light->m_DeviceIndex);
      // Only lights that were on and really went off are recorded. The second call therefore never
      // lights one that was already dark.
      if (renderDevice->IsLightEnabled(index) && SUCCEEDED(renderDevice->LightEnable(index, FALSE)))
        m_SwitchedOff.push_back(index);
    }
  } else {
    for (uint32_t index : m_SwitchedOff)
      if (!renderDevice->IsLightEnabled(index)) renderDevice->LightEnable(index, TRUE);
    m_SwitchedOff.clear();
  }
}

void GeomObject::Draw(IDirect3DDevice8* device, uint32_t meshIndex) {
  // The tree's verdict counts only for an object marked as cullable.
  if (!m_Visible || (m_Cullable && m_Culled) || meshIndex >= m_Meshes.size()) return;
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  renderDevice->SetTransform(D3DTS_WORLD, &m_World);
  Mesh* mesh = m_Meshes[meshIndex];
  // The occluder test runs only for meshes that passed the frustum test. These early returns must
  // stay above PushStates, or the push would lack its pop.
  if (mesh->visibilityTests) {
    mesh->TestFrustum(device);
    if (!mesh->visible) return;
    if (m_Occludable) {
      mesh->TestOccluders(device);
      if (mesh->occluded) return;
    }
  }
  renderDevice->PushStates();
  // Depth writing is set for every object; the states below change only where the object overrides
  // them, and PopStates ends them all.
  renderDevice->SetRenderState(D3DRS_ZWRITEENABLE, m_ZWriteEnable);
  if (m_OverrideAmbient) renderDevice->SetRenderState(D3DRS_AMBIENT, m_AmbientColour);
  if (m_OverrideSrcBlend) renderDevice->SetRenderState(D3DRS_SRCBLEND, m_SrcBlend);
  if (m_OverrideDestBlend) renderDevice->SetRenderState(D3DRS_DESTBLEND, m_DestBlend);
  if (m_OverrideFogColour) renderDevice->SetRenderState(D3DRS_FOGCOLOR, m_FogColour);
  if (m_OverrideAlphaTest) renderDevice->SetRenderState(D3DRS_ALPHATESTENABLE, m_AlphaTestEnable);
  if (m_OverrideFogEnable) renderDevice->SetRenderState(D3DRS_FOGENABLE, m_FogEnable);
  if (m_HasExcludedLights) SwitchExcludedLights(false);
  mesh->Draw(device);
  if (m_DebugFlags) DrawDebug(meshIndex);
  // The lights are brought back from the object's own list, so this call must follow whenever the
  // first was made.
  if (m_HasExcludedLights) SwitchExcludedLights(true);
  renderDevice->PopStates();
}

void GeomObject::DrawDebug(uint32_t meshIndex) {
  // Draw runs once per mesh, so tying the label to mesh 0 writes the name once per object.
  if ((m_DebugFlags & (kDebugLabel | kDebugLabelClamped)) && meshIndex == 0) DrawNameLabel();
  if ((m_DebugFlags & kDebugMesh) && meshIndex < m_Meshes.size())
    m_Meshes[meshIndex]->DrawTangentFrames(CRenderDevice::Instance()->GetDevice());
  if (!(m_DebugFlags & kDebugAxes)) return;
  const float from[3] = {m_World._41, m_World._42, m_World._43};
  const float colours[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  for (int axis = 0; axis < 3; ++axis) {
    // The rows of the world matrix are the object's axes. Normalizing them gives lines of 30 units
    // whatever the object's scale; X is red, Y green and Z blue.
    D3DXVECTOR3 direction(m_World.m[axis][0], m_World.m[axis][1], m_World.m[axis][2]);
    D3DXVec3Normalize(&direction, &direction);
    const float to[3] = {from[0] + direction.x * 30.0f, from[1] + direction.y * 30.0f,
                         from[2] + direction.z * 30.0f};
    CTextRenderer::Instance()->AddLine(from, to, colours[axis]);
  }
}

void GeomObject::DrawNameLabel() {
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  IDirect3DDevice8* device = renderDevice->GetDevice();
  if (!device) return;
  const D3DXVECTOR3 position(m_World._41, m_World._42, m_World._43);
  // Behind the camera the projection mirrors the point onto the screen.
  D3DXVECTOR3 inView;
  const D3DXMATRIX view(*renderDevice->GetTransform(D3DTS_VIEW));
  D3DXVec3TransformCoord(&inView, &position, &view);
  if (inView.z <= 0.0f) return;
  D3DVIEWPORT8 viewport{};
  device->GetViewport(&viewport);
  const float width = float(viewport.Width), height = float(viewport.Height);
  D3DXVECTOR3 screen;
  ProjectToViewport(&screen, &position);
  CTextRenderer* text = CTextRenderer::Instance();
  const bool inside = screen.x >= 0.0f && screen.x < width && screen.y >= 0.0f && screen.y < height;
  if (inside) {
    // On the screen only the plain label flag shows the name; the clamped flag alone works for
    // objects beyond the edge.
    if (!(m_DebugFlags & kDebugLabel)) return;
    const float white[4] = {1, 1, 1, 1};
    text->AddText(unsigned(viewport.X + screen.x), unsigned(viewport.Y + screen.y), m_Name.c_str(), white, 1.0f);
    return;
  }
  if (!(m_DebugFlags & kDebugLabelClamped)) return;
  // On the edge nearest to the object, the whole name on the screen.
  float x = std::min(std::max(screen.x, 0.0f), width), y = std::min(std::max(screen.y, 0.0f), height);
  const float textWidth = float(text->GetFont().GetTextWidth(m_Name.c_str(), 1.0f));
  const float lineHeight = float(text->GetFont().GetLineHeight());
  // At the right or bottom edge the text is moved back by its own size: on a width of 800, a name
  // 50 wide at x = 780 starts at 730.
  if (x + textWidth > width) x -= textWidth;
  if (y + lineHeight > height) y -= lineHeight;
  const float pink[4] = {1.0f, 0.7f, 0.7f, 1.0f};
  // A name wider than the screen would start below 0, and a negative value must not reach the
  // unsigned cast.
  text->AddText(unsigned(viewport.X + std::max(x, 0.0f)), unsigned(viewport.Y + std::max(y, 0.0f)), m_Name.c_str(),
                pink, 1.0f);
}

// Tests the meshes against the line through a pixel, using the view and projection last given to
// the render device. The distance is written only when a mesh is hit.
bool GeomObject::Pick(int32_t x, int32_t y, float& distance) {
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  IDirect3DDevice8* device = renderDevice->GetDevice();
  if (!device) return false;
  const D3DXMATRIX view(*renderDevice->GetTransform(D3DTS_VIEW));
  const D3DXMATRIX projection(*renderDevice->GetTransform(D3DTS_PROJECTION));
  D3DXMATRIX viewProjection, inverse, inverseView;
  D3DXMatrixMultiply(&viewProjection, &view, &projection);
  if (!D3DXMatrixInverse(&inverse, nullptr, &viewProjection) || !D3DXMatrixInverse(&inverseView, nullptr, &view))
    return false;
  D3DVIEWPORT8 viewport{};
  device->GetViewport(&viewport);
  // The pixel is divided by both sizes below.
  if (viewport.Width == 0 || viewport.Height == 0) return false;
  // Maps pixels to -1..1 with Y upwards: on a width of 800, x = 400 gives 0, and the top row gives
  // +1.
  const D3DXVECTOR3 screen(2.0f * float(x) / float(viewport.Width) - 1.0f,
                           -2.0f * float(y) / float(viewport.Height) + 1.0f, 2.0f);
  D3DXVECTOR3 far, eye;
  D3DXVec3TransformCoord(&far, &screen, &inverse);
  const D3DXVECTOR3 origin(0, 0, 0);
  // The view's origin taken back into the world is the eye.
  D3DXVec3TransformCoord(&eye, &origin, &inverseView);
  const float white[4] = {1, 1, 1, 1};
  const float a[3] = {eye.x, eye.y, eye.z}, b[3] = {far.x, far.y, far.z};
  CTextRenderer::Instance()->AddLine(a, b, white);
  const D3DXVECTOR3 direction = far - eye;
  for (Mesh* mesh : m_Meshes) {
    // A mesh with visibility tests that is marked not visible can't be picked.
    if (mesh->visibilityTests && !mesh->visible) continue;
    D3DXVECTOR3 hit;
    if (mesh->IntersectRay(&hit, eye, direction, m_World)) {
      const D3DXVECTOR3 d = hit - eye;
      distance = D3DXVec3Length(&d);
      // The first mesh hit in list order ends the search.
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Clones

namespace {

// What one Clone call carries through its recursion. The suffix is a reference, so the walk must
// not outlive that call.
struct CloneWalk {
  const std::string& suffix;
  Scene* scene;
  bool privateMaterials, duplicateMeshes, attach;
  // Sources copied so far: an object listed twice, or a damaged tree whose
  // children lead back up, is copied once and the walk ends.
  std::unordered_set<const Object*> visited;
};

// The copy of source hung from parent (when attaching) with the copies of
// its descendants below it. Geometry objects and plain objects are copied;
// lights and cameras (and what hangs below them) are left out.
Object* CloneNode(const Object& source, Object* parent, CloneWalk& walk) {
  // Marked before the children are visited, so that a path leading back here finds it already
  // done.
  walk.visited.insert(&source);
  const std::string name = source.GetName() + walk.suffix;
  Object* clone = nullptr;
  if (source.GetType() == Object::kGeomObject) {
    auto* geometry = new GeomObject(static_cast<const GeomObject&>(source), name, walk.duplicateMeshes);
    // A clone stands where the product scene puts it and takes its own light:
    // the environment colour of the source does not follow it.
    geometry->ClearAmbientOverride();
    if (walk.privateMaterials && walk.scene) {
      for (Mesh* mesh : geometry->m_Meshes) {
        if (!mesh->material) continue;
        const std::string wanted = mesh->material->GetName() + walk.suffix;
        // Looks the copy up by name first, so meshes sharing a material share its copy too. With
        // suffix "_2", "steel" becomes "steel_2", and another clone with that suffix uses the same
        // one.
        Material* material = walk.scene->FindMaterial(wanted);
        if (!material) {
          material = Material::CopyWithName(*mesh->material, wanted);
          walk.scene->AddMaterial(wanted, material);
        }
        mesh->material = material;
        // The scene has the copy under its name and other meshes may use it, so this mesh must not
        // count as its owner.
        mesh->ownsMaterial = false;
        PrepareMesh(*material, *mesh);
      }
    }
    clone = geometry;
  } else if (source.GetType() == Object::kPlainObject) {
    clone = new Object(source, name);
  } else {
    return nullptr;
  }
  if (walk.attach && parent) parent->AddChild(clone);
  for (const Object* child : source.m_Children)
    if (!walk.visited.count(child)) CloneNode(*child, clone, walk);
  // Comes after the recursion, so the scene receives the descendants before the object above them.
  if (walk.scene && walk.attach) walk.scene->AddObject(clone);
  return clone;
}

}  // namespace

// Without a given parent the copy becomes a sibling of the source. Without a scene the materials
// stay shared and nothing is registered. The cast holds because the walk starts at a geometry
// object.
GeomObject* GeomObject::Clone(const std::string& suffix, Scene* scene, GeomObject* parent, bool privateMaterials,
                              bool duplicateMeshes, bool attach) {
  CloneWalk walk{suffix, scene, privateMaterials, duplicateMeshes, attach, {}};
  Object* newParent = parent ? static_cast<Object*>(parent) : m_pParent;
  return static_cast<GeomObject*>(CloneNode(*this, newParent, walk));
}
