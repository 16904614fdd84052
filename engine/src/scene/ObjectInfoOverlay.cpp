/*
 * Keeps a list of pickable records, lets a click choose one of them, and writes the chosen
 * record's name, position, camera distance, parent and mesh figures as text. Records enter the
 * list in their constructor and leave it in their destructor, so the overlay holds plain pointers
 * it does not own. PickAt stores its choice as an index into that list and marks the record
 * through its debug flags. Draw reads the index back and does nothing while it lies past the end
 * of the list.
 */
#include "scene/ObjectInfoOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "scene/Camera.h"
#include "utils/FormatString.h"

ObjectInfoOverlay* GetObjectPickList() {
  // Kept to the end of the process: records of objects deleted at exit
  // still unregister themselves.
  static ObjectInfoOverlay* overlay = new ObjectInfoOverlay();
  return overlay;
}

CObjectInformation::CObjectInformation() : m_Enabled(false) {
  GetObjectPickList()->Register(this);
  m_Enabled = true;
}

// A copy registers as a record of its own and starts enabled, whatever the state of its source.
CObjectInformation::CObjectInformation(const CObjectInformation&) : CObjectInformation() {}

CObjectInformation::~CObjectInformation() { GetObjectPickList()->Unregister(this); }

ObjectInfoOverlay::ObjectInfoOverlay() : m_pCamera(nullptr), m_Picked(kNone), m_LastPickX(0), m_LastPickY(0) {
  LoadFont();
}

bool ObjectInfoOverlay::LoadFont() {
  m_TextLayer.SetFont(&m_Font);
  FILE* file = fopen("NewFont.fnt", "rb");
  if (!file) return false;
  return m_Font.LoadFromFile(file, "NewFont.fnt");
}

void ObjectInfoOverlay::Register(CObjectInformation* record) { m_Records.push_back(record); }

void ObjectInfoOverlay::Unregister(CObjectInformation* record) {
  auto it = std::find(m_Records.begin(), m_Records.end(), record);
  if (it != m_Records.end()) m_Records.erase(it);
}

// Only the bits of kDebugFlagsMask change. An index past the end, or a record with null flags, is
// ignored.
void ObjectInfoOverlay::SetFlags(uint32_t index, bool on) {
  if (index >= m_Records.size()) return;
  if (uint32_t* flags = m_Records[index]->GetDebugFlags()) *flags = on ? (*flags | kDebugFlagsMask) : (*flags & ~kDebugFlagsMask);
}

// Repeated clicks step through the records under the cursor from near to far and then start again.
// With hits at distances 2, 5 and 9 for records 7, 3 and 4, successive clicks pick 7, 3, 4 and 7.
void ObjectInfoOverlay::PickAt(int32_t x, int32_t y) {
  // A click elsewhere (both coordinates moved) drops the pick.
  if (x != m_LastPickX && y != m_LastPickY && m_Picked < m_Records.size()) {
    SetFlags(m_Picked, false);
    m_Picked = kNone;
  }
  // The map sorts hits by distance, nearest first. Of two records at an equal distance the later
  // one stays. A NaN key would break the map's ordering, so it is left out.
  std::map<float, uint32_t> hits;
  for (uint32_t i = 0; i < m_Records.size(); ++i) {
    float distance = 0.0f;
    if (m_Records[i]->m_Enabled && m_Records[i]->Pick(x, y, distance) && !std::isnan(distance))
      hits[distance] = i;
  }
  if (hits.empty()) return;

  const uint32_t old = m_Picked;
  auto found = std::find_if(hits.begin(), hits.end(), [this](const auto& hit) { return hit.second == m_Picked; });
  if (found == hits.end()) {
    m_Picked = hits.begin()->second;
  } else {
    ++found;
    m_Picked = found == hits.end() ? hits.begin()->second : found->second;
  }
  // Clearing comes before setting: when the only hit is picked again, old and new are the same
  // record and its flags must end up set.
  if (old < m_Records.size()) SetFlags(old, false);
  if (m_Picked < m_Records.size()) {
    SetFlags(m_Picked, true);
    m_LastPickX = x;
    m_LastPickY = y;
  }
}

void ObjectInfoOverlay::Draw() {
  if (m_Picked >= m_Records.size()) return;
  m_TextLayer.Clear();
  CObjectInformation* record = m_Records[m_Picked];
  const std::string name = record->GetInfoName();
  if (!record->GetDebugFlags()) return;

  CTextRenderer* renderer = CTextRenderer::Instance();
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  renderer->AddText(600, 20, FormatString("Object: %s", name.c_str()).c_str(), white, 1.0f);
  const D3DXVECTOR3 position = record->GetInfoPosition();
  renderer->AddText(600, 30, FormatString("Position: %f, %f, %f", position.x, position.y, position.z).c_str(),
                    white, 1.0f);
  // y is the row last written. Each optional line moves it on by 10, so the parent line is at 40
  // without a camera and at 50 with one, and the meshes follow without a gap.
  unsigned y = 30;
  if (m_pCamera) {
    const D3DXVECTOR3 eye = m_pCamera->GetPosition();
    const D3DXVECTOR3 d = position - eye;
    y = 40;
    renderer->AddText(600, y, FormatString("Distance from camera: %f", D3DXVec3Length(&d)).c_str(), white, 1.0f);
  }
  const Object* object = record->GetInfoObject();
  if (object && object->m_pParent) {
    y += 10;
    renderer->AddText(600, y, FormatString("Parent: %s", object->m_pParent->GetName().c_str()).c_str(), white,
                      1.0f);
  }
  const std::vector<MeshInformation> meshes = record->GetMeshInformation();
  for (uint32_t i = 0; i < meshes.size(); ++i) {
    const MeshInformation& mesh = meshes[i];
    std::string line = FormatString("Mesh %u: [faces: %u   vertices: %u", i, mesh.faces, mesh.vertices);
    if (mesh.hasMaterial)
      line += FormatString("   material: %s   effect: %s", mesh.material.c_str(), mesh.effect.c_str());
    line += "]";
    y += 10;
    const float at[2] = {600.0f, float(y)};
    renderer->GetLayer().AddText(line.c_str(), at, white, 1.0f);
  }
}
