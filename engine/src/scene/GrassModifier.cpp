#include "scene/GrassModifier.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "scene/GeomObject.h"
#include "scene/Mesh.h"

GrassModifier::GrassModifier(float length, float angle) : m_Length(length), m_Angle(angle) {}

bool GrassModifier::CaptureVertices(Mesh& mesh) {
  const uint32_t size = uint32_t(mesh.vertexCount) * mesh.stride;
  BYTE* data = nullptr;
  if (FAILED((*mesh.vertexBuffer)->Lock(mesh.baseVertex * mesh.stride, size, &data, 0))) return false;
  m_Vertices.assign(data, data + size);
  (*mesh.vertexBuffer)->Unlock();
  return true;
}

void GrassModifier::Apply(Object* target) {
  if (!target || target->GetType() != Object::kGeomObject) return;
  Mesh* mesh = static_cast<GeomObject*>(target)->GetMesh(0);
  // A mesh whose buffer went with the device (or never came) has nothing to
  // sway; one whose vertices have no room for x, y and z is not grass.
  if (!mesh || !mesh->vertexBuffer || !*mesh->vertexBuffer || mesh->stride < 12) return;
  // Without a copy there is nothing to sway from: the frame is skipped and
  // the copy tried again next time.
  if (!m_Captured) m_Captured = CaptureVertices(*mesh);
  if (!m_Captured) return;
  if (m_Angle >= -FLT_EPSILON && m_Angle <= FLT_EPSILON) return;

  const uint32_t stride = mesh->stride;
  // The copy decides how many vertices are swayed: a mesh grown since keeps
  // its new vertices as they are.
  const uint32_t count = std::min<uint32_t>(mesh->vertexCount, uint32_t(m_Vertices.size() / stride));
  BYTE* data = nullptr;
  // A buffer of the grass's own vertices alone is written whole, from the
  // copy, into fresh storage: nothing of it is read back each frame. One
  // shared with other meshes keeps their vertices: its range is read.
  D3DVERTEXBUFFER_DESC desc{};
  const bool whole = mesh->baseVertex == 0 && SUCCEEDED((*mesh->vertexBuffer)->GetDesc(&desc)) &&
                     desc.Size == count * stride && m_Vertices.size() >= desc.Size;
  // Direct3D 8 discards only a dynamic buffer's contents (a single-frame
  // mesh comes in a managed one): the grass's own buffer is made dynamic once.
  if (whole && !m_Dynamic) m_Dynamic = mesh->MakeVertexBufferDynamic();
  if (FAILED((*mesh->vertexBuffer)->Lock(mesh->baseVertex * stride, count * stride, &data,
                                         whole ? D3DLOCK_DISCARD : 0)))
    return;
  if (whole) std::memcpy(data, m_Vertices.data(), desc.Size);
  for (uint32_t i = 0; i < count; ++i) {
    float p[3];
    std::memcpy(p, m_Vertices.data() + size_t(i) * stride, sizeof p);
    const float phase = p[2] * m_Angle / m_Length + m_Angle + (p[0] + p[1]) / m_Length;
    const float r = p[2] / m_Length;
    const float xy[2] = {p[0] + std::cos(phase) * r, p[1] + std::sin(phase) * r};
    std::memcpy(data + size_t(i) * stride, xy, sizeof xy);
  }
  (*mesh->vertexBuffer)->Unlock();
}
