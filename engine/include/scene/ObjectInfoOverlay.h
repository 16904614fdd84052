// A debug overlay that names the scene object under the mouse. Every
// geometry object carries a CObjectInformation record, which registers itself
// with the one ObjectInfoOverlay of the process. Ctrl+left click picks the
// nearest object under the cursor (clicking again at the same spot steps to
// the next one behind it) and turns on its debug drawings; every frame the
// overlay writes the picked object's name, position, distance from the
// camera, parent and meshes at the top right.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d3d8.h"
#include "d3dx8math.h"
#include "d3dapp/BitmapFont.h"
#include "d3dapp/TextLayer.h"

class Camera;
class Object;

// What the overlay lists of one mesh.
struct MeshInformation {
  uint32_t faces;
  uint32_t vertices;
  bool hasMaterial;
  std::string material;
  std::string effect;  // the material's current effect
};

class CObjectInformation {
 public:
  // Registers the record with the overlay.
  CObjectInformation();
  CObjectInformation(const CObjectInformation&);
  CObjectInformation& operator=(const CObjectInformation&) { return *this; }
  virtual ~CObjectInformation();

  virtual std::string GetInfoName() const = 0;
  virtual uint32_t GetVertexCount() const = 0;
  virtual uint32_t GetFaceCount() const = 0;
  virtual D3DXVECTOR3 GetInfoPosition() const = 0;
  // Whether the object is under the client point, and the distance from the
  // eye to the hit.
  virtual bool Pick(int32_t x, int32_t y, float& distance) = 0;
  virtual bool IsInfoVisible() const = 0;

  // Geometry objects answer these (the overlay skips other records): their
  // debug-drawing flags, the object (for its parent) and their meshes.
  virtual uint32_t* GetDebugFlags() { return nullptr; }
  virtual const Object* GetInfoObject() const { return nullptr; }
  virtual std::vector<MeshInformation> GetMeshInformation() const { return {}; }

  bool m_Enabled;
};

class ObjectInfoOverlay {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  // The debug drawings a pick switches on.
  static constexpr uint32_t kDebugFlagsMask = 0x3F;

  // Loads "NewFont.fnt" from the working directory when there is one.
  ObjectInfoOverlay();

  bool LoadFont();
  void Register(CObjectInformation* record);
  // Removes the first occurrence; the picked index is not adjusted.
  void Unregister(CObjectInformation* record);
  void SetCamera(Camera* camera) { m_pCamera = camera; }
  // x and y in client pixels. (Some callers pass a leading 0 before them;
  // this form takes the point alone.)
  void PickAt(int32_t x, int32_t y);
  // Queues the picked object's lines to the text renderer.
  void Draw();

  const std::vector<CObjectInformation*>& GetRecords() const { return m_Records; }
  uint32_t GetPicked() const { return m_Picked; }

  CBitmapFont m_Font;
  CTextLayer m_TextLayer;
  Camera* m_pCamera;
  std::vector<CObjectInformation*> m_Records;
  uint32_t m_Picked;
  int32_t m_LastPickX, m_LastPickY;

 private:
  void SetFlags(uint32_t index, bool on);
};

// The process's overlay, made on first use; never null.
ObjectInfoOverlay* GetObjectPickList();
