// Skeletal skinning: the object modifier that deforms the meshes of a
// geometry object by a palette of bone matrices taken from other scene
// objects (the bones, found by name in the scene) and writes the blended
// vertices, in world space, straight into the meshes' vertex buffers.
//
// All per-vertex preparation happens once, at binding (the first Apply): the
// vertices are moved into world space by the object's matrix of that moment,
// weights normalised, used palette slots counted and packed to the front.
// Each refresh (at most once per millisecond of the modifier's clock) builds
// the palette (offset x bone world) and blends every vertex with SSE over
// 16-byte aligned records; SkinVerticesScalar is the same maths in plain
// floats, kept as the reference the SSE code is tested and measured against.
//
// Skinned meshes are position | normal | one to three two-float texture sets
// (32, 40 or 48 bytes); a 40-byte mesh gets a 48-byte buffer of its own at
// binding. A mesh of any other format, without bones or weights, or whose
// new buffer cannot be made, is logged and left unskinned.
//
// Does not: skin texture set 2 of a two-set mesh, recompute bounds, or
// update tangent frames (they keep the binding pose).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "d3dx8math.h"
#include "scene/Object.h"
#include "utils/Timer.h"

class GeomObject;
class Scene;

// Palette index of a slot without a bone.
constexpr uint8_t kNoBone = 0xFF;
// Entries 0..254 are bones; entry 255, read by a vertex without any bone,
// stays the identity.
constexpr uint32_t kPaletteSize = 256;

// One vertex as the blend reads it: 64 bytes, or 80 with texture sets 1 and 2.
struct alignas(16) SkinSourceVertex {
  float position[4];  // world space at binding, w = 1
  float normal[4];    // world space at binding, w = 0
  float weights[4];   // sum 1
  float tex0[2];
  uint32_t influenceCount;  // used slots, packed to the front; slot 0 is always read
  uint8_t paletteIndex[4];
};
static_assert(sizeof(SkinSourceVertex) == 64, "skin source records are 64 bytes");

// One record per vertex of a mesh in 16-byte aligned storage.
class SkinSourceArray {
 public:
  void Allocate(uint32_t count, uint32_t stride);
  void Clear();
  bool Empty() const { return m_Count == 0; }
  uint32_t GetCount() const { return m_Count; }
  uint32_t GetStride() const { return m_Stride; }
  uint8_t* GetData() { return m_Data.get(); }
  const uint8_t* GetData() const { return m_Data.get(); }
  SkinSourceVertex& At(uint32_t i) { return *reinterpret_cast<SkinSourceVertex*>(m_Data.get() + size_t(i) * m_Stride); }

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], Free> m_Data;
  uint32_t m_Count = 0;
  uint32_t m_Stride = 64;
};

// Blends count vertices from source (records of sourceStride, 64 or 80)
// into destination (vertices of destinationStride): position, normal and
// texture set 0, and sets 1 and 2 behind them when the source holds them.
// source and palette must be 16-byte aligned; the destination may be not.
void SkinVerticesSSE(const uint8_t* source, uint32_t sourceStride, uint32_t count, uint8_t* destination,
                     uint32_t destinationStride, const D3DXMATRIX* palette);
void SkinVerticesScalar(const uint8_t* source, uint32_t sourceStride, uint32_t count, uint8_t* destination,
                        uint32_t destinationStride, const D3DXMATRIX* palette);

class SkeletalAnimationModifierSSE : public ObjectModifier {
 public:
  // Bones are looked up in scene; clock drives the refresh throttle.
  explicit SkeletalAnimationModifierSSE(Scene& scene, CTimer* clock = GetGlobalTimer());
  ~SkeletalAnimationModifierSSE() override;
  SkeletalAnimationModifierSSE(const SkeletalAnimationModifierSSE&) = delete;
  SkeletalAnimationModifierSSE& operator=(const SkeletalAnimationModifierSSE&) = delete;

  // Binds on the first call (and again when the first mesh outgrows its
  // source array), then, while enabled: the object's world matrix becomes
  // the identity and, at most once per millisecond, the meshes are skinned.
  void Apply(Object* target) override;
  const char* GetTypeName() const override { return "SkeletalAnimationModifierSSE"; }

  // Enabled at construction; while off, Apply binds but does nothing else.
  SkeletalAnimationModifierSSE* Enable() {
    m_Enabled = true;
    return this;
  }
  void SetEnabled(bool enabled) { m_Enabled = enabled; }
  bool IsEnabled() const { return m_Enabled; }

  // Steps of Apply, public for the tests.
  void Bind(GeomObject* object);
  void AddBone(Object* bone, uint8_t index);
  bool IsBound() const { return m_Bound; }
  uint32_t GetBoneCount() const { return m_BoneCount; }
  const SkinSourceArray* GetSourceArray(uint32_t mesh) const {
    return mesh < m_Sources.size() ? &m_Sources[mesh] : nullptr;
  }
  const D3DXMATRIX* GetPalette() const { return m_Palette; }
  // How many times the meshes were skinned (refreshes that passed the
  // throttle).
  uint32_t GetRefreshCount() const { return m_Refreshes; }

 private:
  struct alignas(16) BoneBinding {
    D3DXMATRIX offset;  // inverse of the bone's world matrix at binding
    Object* bone;
  };
  bool BindMesh(GeomObject* object, uint32_t meshIndex);

  std::vector<SkinSourceArray> m_Sources;
  BoneBinding* m_Bones;   // kPaletteSize entries, 16-byte aligned
  D3DXMATRIX* m_Palette;  // kPaletteSize entries, 16-byte aligned
  uint32_t m_BoneCount = 0;
  bool m_Bound = false;
  Scene& m_Scene;
  bool m_Enabled = true;
  CLocalTimer m_Timer;
  uint32_t m_Refreshes = 0;
};
