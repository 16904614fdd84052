// Skeletal skinning: binding (source records in world space, the bones by
// name), the palette, and the per-vertex blend in SSE and in plain floats.
#include "scene/SkinningModifier.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "d3dapp/RenderDevice.h"
#include "scene/GeomObject.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "utils/Log.h"

namespace {

// The vertex formats the blend writes: position, normal and one to three
// two-float texture sets.
constexpr uint32_t kOneSet = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;    // 32 bytes
constexpr uint32_t kTwoSets = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;   // 40 bytes
constexpr uint32_t kThreeSets = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3; // 48 bytes

// The whole format must match. One more component, such as a diffuse colour, gives 0, and BindMesh
// then refuses the mesh.
uint32_t TextureSetCount(uint32_t fvf) {
  switch (fvf) {
    case kOneSet: return 1;
    case kTwoSets: return 2;
    case kThreeSets: return 3;
    default: return 0;
  }
}

// Rounds up, so 100 bytes become 112. The memory has to be given back with std::free.
void* AlignedAllocate(size_t bytes) {
  // aligned_alloc wants a multiple of the alignment.
  return std::aligned_alloc(16, (bytes + 15) / 16 * 16);
}

bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Source arrays

void SkinSourceArray::Free::operator()(uint8_t* p) const { std::free(p); }

// The aligned loads in SkinVerticesSSE need every record on a 16-byte boundary, which the aligned
// start and strides of 64 or 80 provide. The zeros matter too: a mesh with two texture sets never
// writes the last 8 bytes of its 80-byte records, and the blend copies them out as the third set.
void SkinSourceArray::Allocate(uint32_t count, uint32_t stride) {
  m_Data.reset(static_cast<uint8_t*>(AlignedAllocate(size_t(count) * stride + 16)));
  std::memset(m_Data.get(), 0, size_t(count) * stride);
  m_Count = count;
  m_Stride = stride;
}

void SkinSourceArray::Clear() {
  m_Data.reset();
  m_Count = 0;
  m_Stride = 64;
}

// ---------------------------------------------------------------------------
// The blend

void SkinVerticesSSE(const uint8_t* source, uint32_t sourceStride, uint32_t count, uint8_t* destination,
                     uint32_t destinationStride, const D3DXMATRIX* palette) {
  // An aligned start is not enough: with a stride of 40 the second vertex would lie 8 bytes off a
  // boundary. Strides of 32 and 48 keep every vertex aligned.
  const bool alignedOut = Aligned16(destination) && destinationStride % 16 == 0;
  for (uint32_t i = 0; i < count; ++i, source += sourceStride, destination += destinationStride) {
    // Only a hint to the processor; near the end it may name an address past the last record,
    // which a prefetch does not fault on.
    _mm_prefetch(reinterpret_cast<const char*>(source + 3 * sourceStride), _MM_HINT_NTA);
    const SkinSourceVertex& v = *reinterpret_cast<const SkinSourceVertex*>(source);
    const __m128 weights = _mm_load_ps(v.weights);
    // B = sum of weight k x palette[index k] over the used slots.
    const float* m = &palette[v.paletteIndex[0]]._11;
    // Slot 0 is applied even when influenceCount is 0. BindMesh prepares such a vertex with full
    // weight on the kNoBone entry, which AddBone never fills.
    __m128 w = _mm_shuffle_ps(weights, weights, _MM_SHUFFLE(0, 0, 0, 0));
    __m128 r0 = _mm_mul_ps(w, _mm_load_ps(m));
    __m128 r1 = _mm_mul_ps(w, _mm_load_ps(m + 4));
    __m128 r2 = _mm_mul_ps(w, _mm_load_ps(m + 8));
    __m128 r3 = _mm_mul_ps(w, _mm_load_ps(m + 12));
    for (uint32_t k = 1; k < v.influenceCount && k < 4; ++k) {
      m = &palette[v.paletteIndex[k]]._11;
      const float wk = v.weights[k];
      w = _mm_set1_ps(wk);
      r0 = _mm_add_ps(r0, _mm_mul_ps(w, _mm_load_ps(m)));
      r1 = _mm_add_ps(r1, _mm_mul_ps(w, _mm_load_ps(m + 4)));
      r2 = _mm_add_ps(r2, _mm_mul_ps(w, _mm_load_ps(m + 8)));
      r3 = _mm_add_ps(r3, _mm_mul_ps(w, _mm_load_ps(m + 12)));
    }
    // Vectors are rows here: x, y, z and w scale the matrix rows r0 to r3, and the four products
    // are added.
    const __m128 position = _mm_load_ps(v.position);
    const __m128 normal = _mm_load_ps(v.normal);
    __m128 p = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(position, position, _MM_SHUFFLE(0, 0, 0, 0)), r0),
                   _mm_mul_ps(_mm_shuffle_ps(position, position, _MM_SHUFFLE(1, 1, 1, 1)), r1)),
        _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(position, position, _MM_SHUFFLE(2, 2, 2, 2)), r2),
                   _mm_mul_ps(_mm_shuffle_ps(position, position, _MM_SHUFFLE(3, 3, 3, 3)), r3)));
    // Divided by B's row 4, column 4: the weights' sum over the used slots
    // for affine bones, which restores the scale of a vertex whose last
    // weight belongs to no bone.
    p = _mm_div_ps(p, _mm_shuffle_ps(r3, r3, _MM_SHUFFLE(3, 3, 3, 3)));
    // Row r3 is left out, so a bone's translation does not affect the normal. The result is not
    // brought to unit length here.
    const __m128 n =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(normal, normal, _MM_SHUFFLE(0, 0, 0, 0)), r0),
                              _mm_mul_ps(_mm_shuffle_ps(normal, normal, _MM_SHUFFLE(1, 1, 1, 1)), r1)),
                   _mm_mul_ps(_mm_shuffle_ps(normal, normal, _MM_SHUFFLE(2, 2, 2, 2)), r2));
    // (px, py, pz, nx) and (ny, nz, u, v).
    const __m128 first = _mm_shuffle_ps(p, _mm_unpacklo_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2)), n),
                                        _MM_SHUFFLE(1, 0, 1, 0));
    // Loads just the two floats of the first texture set; the upper half stays zero.
    const __m128 texture = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(v.tex0));
    const __m128 second = _mm_shuffle_ps(n, texture, _MM_SHUFFLE(1, 0, 2, 1));
    float* out = reinterpret_cast<float*>(destination);
    if (alignedOut) {
      _mm_store_ps(out, first);
      _mm_store_ps(out + 4, second);
      // Records longer than 64 bytes carry the second and third texture sets, copied unchanged to
      // bytes 32 to 47. The destination stride must then be at least 48.
      if (sourceStride > 64) _mm_store_ps(out + 8, _mm_load_ps(reinterpret_cast<const float*>(source + 64)));
    } else {
      _mm_storeu_ps(out, first);
      _mm_storeu_ps(out + 4, second);
      if (sourceStride > 64) _mm_storeu_ps(out + 8, _mm_load_ps(reinterpret_cast<const float*>(source + 64)));
    }
  }
}

// The same blend in plain floats, with the additions grouped as in SkinVerticesSSE; a change to
// one belongs in the other. Neither the source nor the destination needs alignment here.
void SkinVerticesScalar(const uint8_t* source, uint32_t sourceStride, uint32_t count, uint8_t* destination,
                        uint32_t destinationStride, const D3DXMATRIX* palette) {
  for (uint32_t i = 0; i < count; ++i, source += sourceStride, destination += destinationStride) {
    const SkinSourceVertex& v = *reinterpret_cast<const SkinSourceVertex*>(source);
    float b[16];
    const float* m = &palette[v.paletteIndex[0]]._11;
    for (int e = 0; e < 16; ++e) b[e] = v.weights[0] * m[e];
    for (uint32_t k = 1; k < v.influenceCount && k < 4; ++k) {
      m = &palette[v.paletteIndex[k]]._11;
      for (int e = 0; e < 16; ++e) b[e] += v.weights[k] * m[e];
    }
    float out[8];
    for (int c = 0; c < 3; ++c) {
      const float p = (v.position[0] * b[c] + v.position[1] * b[4 + c]) +
                      (v.position[2] * b[8 + c] + v.position[3] * b[12 + c]);
      // Take two affine bones with weights 0.5 and 0.25, the remaining 0.25 belonging to no bone.
      // If both bones put x at 8, the sum is 6 and b[15] is 0.75, and the division gives 8 again.
      out[c] = p / b[15];
      out[3 + c] = (v.normal[0] * b[c] + v.normal[1] * b[4 + c]) + v.normal[2] * b[8 + c];
    }
    out[6] = v.tex0[0];
    out[7] = v.tex0[1];
    std::memcpy(destination, out, sizeof out);
    if (sourceStride > 64) std::memcpy(destination + 32, source + 64, 16);
  }
}

// ---------------------------------------------------------------------------
// The modifier

SkeletalAnimationModifierSSE::SkeletalAnimationModifierSSE(Scene& scene, CTimer* clock)
    : m_Bones(static_cast<BoneBinding*>(AlignedAllocate(sizeof(BoneBinding) * kPaletteSize))),
      m_Palette(static_cast<D3DXMATRIX*>(AlignedAllocate(sizeof(D3DXMATRIX) * kPaletteSize))),
      m_Scene(scene),
      m_Timer(clock, 1.0f, 0.0f) {
  // Every entry starts as the identity: an index no bone was bound to
  // leaves its share of a vertex where the binding put it.
  for (uint32_t i = 0; i < kPaletteSize; ++i) {
    D3DXMatrixIdentity(&m_Palette[i]);
    D3DXMatrixIdentity(&m_Bones[i].offset);
    m_Bones[i].bone = nullptr;
  }
}

SkeletalAnimationModifierSSE::~SkeletalAnimationModifierSSE() {
  std::free(m_Palette);
  std::free(m_Bones);
}

// The bone's world matrix at this moment becomes its rest pose, so it must be up to date. The
// offset is its inverse, and offset times the later world matrix is the movement since binding: a
// bone bound at x = 5 and now at x = 7 shifts its vertices by 2. When an index is taken, the bone
// already there stays.
void SkeletalAnimationModifierSSE::AddBone(Object* bone, uint8_t index) {
  if (index == kNoBone) {
    g_Log.Printf("Error: bone %s has palette index %i, past the palette\n", bone->GetName().c_str(), int(index));
    return;
  }
  if (m_Bones[index].bone) {
    g_Log.Printf("Error: bone %s with index %i is already present!\n", bone->GetName().c_str(), int(index));
    return;
  }
  // Highest index plus one, not the number of bones: indices 2 and 5 give 6. Apply skips the gaps
  // by their null bone.
  m_BoneCount = std::max<uint32_t>(m_BoneCount, uint32_t(index) + 1);
  D3DXMatrixInverse(&m_Bones[index].offset, nullptr, &bone->m_World);
  m_Bones[index].bone = bone;
}

// Turns the vertices of mesh j into world-space records in m_Sources[j]. Each refusal either comes
// before the records are allocated or clears them again, so Apply finds an empty array and leaves
// the mesh as it was.
bool SkeletalAnimationModifierSSE::BindMesh(GeomObject* object, uint32_t j) {
  Mesh* mesh = object->GetMesh(j);
  const std::string name = object->GetName();
  if (mesh->bones.empty()) {
    g_Log.Printf("Error: mesh %u of object %s doesn't contain bones!\n", j, name.c_str());
    return false;
  }
  // One record per vertex, or the blend would read weights past the end.
  if (mesh->skinData.empty() || mesh->skinData.size() < mesh->vertexCount) {
    g_Log.Printf("Error: mesh %u of object %s doesn't contain bone weights!\n", j, name.c_str());
    return false;
  }
  const uint32_t sets = TextureSetCount(mesh->fvf);
  const uint32_t count = mesh->vertexCount;
  // The copies below read at the fixed offsets 0, 12, 24, 32 and 40, so the stride has to be
  // exactly the size the format implies, and the bytes must cover every vertex.
  if (sets == 0 || mesh->stride != D3DXGetFVFVertexSize(mesh->fvf) ||
      mesh->vertexBytes.size() < size_t(count) * mesh->stride || !mesh->vertexBuffer || !*mesh->vertexBuffer) {
    g_Log.Printf("Error: mesh %u of object %s has a vertex format (FVF 0x%x, %u bytes) that cannot be skinned; "
                 "it is drawn unskinned\n",
                 j, name.c_str(), unsigned(mesh->fvf), unsigned(mesh->stride));
    return false;
  }
  const D3DXMATRIX world = object->m_World;
  D3DXMATRIX inverse, normalMatrix;
  // Normals go through the transposed inverse, which keeps them perpendicular to the surface when
  // the object is scaled unevenly.
  D3DXMatrixInverse(&inverse, nullptr, &world);
  D3DXMatrixTranspose(&normalMatrix, &inverse);

  // A two-set vertex (40 bytes) cannot take the blend's 48-byte writes: the
  // mesh moves to a buffer of three sets.
  IDirect3DVertexBuffer8** wider = nullptr;
  if (sets == 2) {
    wider = MeshVertexBufferList::CreateEmpty(count * 48, D3DUSAGE_DYNAMIC, kThreeSets);
    if (!wider) {
      g_Log.Printf("Error: mesh %u of object %s gets no 48-byte buffer for skinning; it is drawn unskinned\n", j,
                   name.c_str());
      return false;
    }
  }

  SkinSourceArray& array = m_Sources[j];
  // The record's stride also tells the blend how much to write: 64 means 32 bytes per vertex, 80
  // means 48.
  array.Allocate(count, sets == 1 ? 64 : 80);
  std::vector<uint8_t> widerBytes(wider ? size_t(count) * 48 : 0, 0);
  for (uint32_t v = 0; v < count; ++v) {
    const uint8_t* from = mesh->vertexBytes.data() + size_t(v) * mesh->stride;
    const SkinVertexData& skin = mesh->skinData[v];
    SkinSourceVertex& out = array.At(v);
    D3DXVECTOR3 p, n, transformed;
    std::memcpy(&p, from, 12);
    std::memcpy(&n, from + 12, 12);
    D3DXVec3TransformCoord(&transformed, &p, &world);
    out.position[0] = transformed.x, out.position[1] = transformed.y, out.position[2] = transformed.z;
    out.position[3] = 1.0f;
    D3DXVec3TransformNormal(&transformed, &n, &normalMatrix);
    out.normal[0] = transformed.x, out.normal[1] = transformed.y, out.normal[2] = transformed.z;
    out.normal[3] = 0.0f;

    // The data holds three weights and the fourth is what they leave of 1: 0.4, 0.3 and 0.2 give
    // 0.1. The sum is therefore 1 apart from rounding, which the division evens out.
    float weights[4] = {skin.weight[0], skin.weight[1], skin.weight[2],
                        1.0f - ((skin.weight[1] + skin.weight[0]) + skin.weight[2])};
    const float sum = weights[0] + weights[1] + weights[2] + weights[3];
    if (sum != 0.0f)
      for (float& w : weights) w /= sum;
    // Used slots go to the front with their weights, so the blend reads
    // exactly the slots that name a bone (the data may leave a gap).
    uint32_t used = 0;
    // Bones 4, none, 9, none with weights 0.4, 0.3, 0.2, 0.1 become indices 4, 9, none, none with
    // weights 0.4, 0.2, 0.3, 0.1 and an influenceCount of 2.
    for (int k = 0; k < 4; ++k) {
      if (skin.bone[k] == kNoBone) continue;
      out.paletteIndex[used] = skin.bone[k];
      out.weights[used] = weights[k];
      ++used;
    }
    // Unused slots keep their weights behind the used ones, where influenceCount stops the blend
    // from reading them.
    for (int k = 0, rest = int(used); k < 4; ++k) {
      if (skin.bone[k] != kNoBone) continue;
      out.paletteIndex[rest] = kNoBone;
      out.weights[rest] = weights[k];
      ++rest;
    }
    // Without any bone, slot 0 reads the identity entry at full weight.
    if (used == 0) out.weights[0] = 1.0f;
    out.influenceCount = used;

    std::memcpy(out.tex0, from + 24, 8);
    if (sets >= 2) {
      // The second set lies at offset 64 and the third at 72, in the order in which the blend
      // copies them out.
      float* sets12 = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(&out) + 64);
      std::memcpy(sets12, from + 32, 8);
      if (sets == 3) std::memcpy(sets12 + 2, from + 40, 8);
    }
    // The new buffer starts with the unskinned vertices, 40 bytes each, and zeros for the third
    // set.
    if (wider) std::memcpy(widerBytes.data() + size_t(v) * 48, from, 40);
  }

  if (wider) {
    BYTE* data = nullptr;
    if (FAILED((*wider)->Lock(0, count * 48, &data, 0))) {
      array.Clear();
      g_Log.Printf("Error: mesh %u of object %s gets no 48-byte buffer for skinning; it is drawn unskinned\n", j,
                   name.c_str());
      return false;
    }
    std::memcpy(data, widerBytes.data(), widerBytes.size());
    (*wider)->Unlock();
    // The old buffer goes when the mesh had it to itself; its slot is
    // emptied so that the device's clean-up does not release it again.
    D3DVERTEXBUFFER_DESC description{};
    IDirect3DVertexBuffer8* old = *mesh->vertexBuffer;
    // A mesh that starts at vertex 0 and fills the buffer exactly has it to itself: for 100
    // vertices of 40 bytes, a size of 4000. In a larger buffer other meshes may have their
    // vertices, so it is not released.
    if (mesh->baseVertex == 0 && SUCCEEDED(old->GetDesc(&description)) &&
        description.Size == count * mesh->stride) {
      old->Release();
      if (mesh->ownsVertexBuffer) {
        delete mesh->vertexBuffer;
        mesh->ownsVertexBuffer = false;
      } else {
        *mesh->vertexBuffer = nullptr;
      }
    }
    // These fields change together, since Apply works out the locked range and the size of its
    // writes from them.
    mesh->vertexBuffer = wider;
    mesh->baseVertex = 0;
    mesh->stride = 48;
    mesh->fvf = kThreeSets;
    mesh->vertexBytes = std::move(widerBytes);
  }
  return true;
}

void SkeletalAnimationModifierSSE::Bind(GeomObject* object) {
  // Set before anything can fail, so a failed binding is not repeated on every frame.
  m_Bound = true;
  m_Sources.clear();
  m_Sources.resize(object->GetMeshCount());
  for (uint32_t j = 0; j < object->GetMeshCount(); ++j) BindMesh(object, j);
  Mesh* first = object->GetMesh(0);
  if (!first) return;
  // All meshes share one palette, filled from the first mesh's bone list alone. A bone that cannot
  // be found leaves its palette entry at the identity.
  for (const BoneRecord& record : first->bones) {
    Object* bone = m_Scene.FindObject(record.name);
    if (!bone) {
      g_Log.Printf("Error: can't find bone object %s\n", record.name.c_str());
      continue;
    }
    // Geometry that serves as a bone is hidden, so it is not drawn along with the skin.
    if (bone->GetType() == Object::kGeomObject) bone->SetVisible(false);
    AddBone(bone, uint8_t(record.index & 0xFF));
  }
}

// Binds on first use, then renews the palette and writes the blended vertices into each mesh's
// buffer.
void SkeletalAnimationModifierSSE::Apply(Object* target) {
  if (!target || target->GetType() != Object::kGeomObject) return;
  GeomObject* object = static_cast<GeomObject*>(target);
  Mesh* first = object->GetMesh(0);
  // A first mesh that was refused is not bound again every frame.
  const bool outgrown = first && !m_Sources.empty() && !m_Sources[0].Empty() && first->vertexCount > m_Sources[0].GetCount();
  // Binding has to come before m_World is reset below, because it uses that matrix to bring the
  // vertices into world space.
  if (!m_Bound || outgrown) Bind(object);
  if (!m_Enabled) return;
  // The skinned vertices are already in world space.
  D3DXMatrixIdentity(&target->m_World);
  // Less than 0.001 on the timer since the last refresh: the buffers keep their earlier blend. The
  // identity is set before this return, as those vertices are in world space too.
  if (m_Timer.GetTime() < 0.001f) return;
  m_Timer.SetTime(0.0f);
  ++m_Refreshes;

  // The offset is applied first, then the bone's present world matrix. Entries without a bone keep
  // the identity.
  for (uint32_t i = 0; i < m_BoneCount; ++i)
    if (m_Bones[i].bone) D3DXMatrixMultiply(&m_Palette[i], &m_Bones[i].offset, &m_Bones[i].bone->m_World);
  // The second bound covers meshes added after binding, which have no records.
  for (uint32_t j = 0; j < object->GetMeshCount() && j < m_Sources.size(); ++j) {
    const SkinSourceArray& source = m_Sources[j];
    Mesh* mesh = object->GetMesh(j);
    if (source.Empty() || !mesh->vertexBuffer || !*mesh->vertexBuffer) continue;
    // The blend writes 32 or 48 bytes per vertex.
    if (mesh->stride < (source.GetStride() > 64 ? 48u : 32u)) continue;
    // The vertex count may have changed since binding; the smaller number stays within both the
    // records and the mesh's own range.
    const uint32_t count = std::min<uint32_t>(mesh->vertexCount, source.GetCount());
    BYTE* data = nullptr;
    // The lock begins at the mesh's first vertex, as a buffer may be shared, so data already
    // points to vertex 0 of this mesh.
    if (FAILED((*mesh->vertexBuffer)->Lock(mesh->baseVertex * mesh->stride, count * mesh->stride, &data, D3DLOCK_DISCARD)))
      continue;
    SkinVerticesSSE(source.GetData(), source.GetStride(), count, data, mesh->stride, m_Palette);
    (*mesh->vertexBuffer)->Unlock();
  }
}
