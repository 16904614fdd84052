// The shallow water over the clock face: a regular grid of vertices in a
// horizontal plane whose heights follow a damped two-dimensional wave
// equation, with drops falling at random places and random intervals. The
// simulation steps at a fixed rate and runs every step of the time that
// passed (up to a cap per frame), so the water moves alike at any frame
// rate; heights and normals go into a dynamic
// vertex buffer, and the grid is drawn with the water effect, which shows the
// refracted under-water picture, an environment reflection and a highlight.
// The caustic pass draws the same grid with its own shader (DrawGrid), only
// the cells that can land on the part of its target being drawn.
// The surface's passes hand on only the cells that may reach the screen:
// blocks of cells wholly outside the sides of the view are left out of the
// index list they draw from (see BindSeenCells).
//
// The three buffers live in the default pool: the water is a device-object
// owner that lets go of them before a device reset and makes them again on
// the next Update after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "d3d8.h"
#include "d3dapp/DeviceObjects.h"
#include "d3dx8math.h"
#include "utils/Timer.h"

class Camera;
class CRenderDevice;
class Material;
class SoundObject;
struct RenderToTexture;
namespace TuningControl {
class CControl;
}

// One source of drops.
struct WaterWave {
  float minSize = 1, maxSize = 3;
  float minTime = 1, maxTime = 3;  // seconds of the drop timer to the next drop
  float nextTime = 0;
  std::vector<SoundObject*> sounds;  // none for every wave the water makes
  std::vector<int> soundCounts;
  int lastSound = -1;
};

// Two height buffers and the vertex positions, all indexed by
// row x columns + column. A holds the heights a step reads (drops fall into
// it), B those of the step before, which the step overwrites with the new
// ones; Swap exchanges them at the start of every step.
class WaterHeightField {
 public:
  void Resize(size_t count);
  void Swap() { std::swap(m_A, m_B); }
  std::vector<float>& A() { return *m_A; }
  std::vector<float>& B() { return *m_B; }
  std::vector<D3DXVECTOR3>& Positions() { return m_Positions; }
  const std::vector<D3DXVECTOR3>& Positions() const { return m_Positions; }

 private:
  std::shared_ptr<std::vector<float>> m_A = std::make_shared<std::vector<float>>();
  std::shared_ptr<std::vector<float>> m_B = std::make_shared<std::vector<float>>();
  std::vector<D3DXVECTOR3> m_Positions;
};

// The material the water is drawn with ("Water 01" switched to the
// "QuillomerWater" effect) and the three textures it samples: the refraction
// target's picture, the environment and the specular cube maps.
class WaterEffect {
 public:
  WaterEffect() = default;
  WaterEffect(const WaterEffect&) = delete;
  WaterEffect& operator=(const WaterEffect&) = delete;
  ~WaterEffect();

  // Switches the material to the water effect with the Projection,
  // Environment and Specular maps on. A null material is logged; the water
  // then draws nothing.
  void Init(Material* material);
  // Reads the refraction parameters and the Fresnel mode under the prefix
  // (which ends in "Effect."), giving missing keys their defaults.
  void UpdateParameters(TuningControl::CControl& tuning, const std::string& prefix);
  // Before each draw: hands new textures to the maps, and sets
  // "RefractPerVertexParams" on the chosen technique when it has it.
  void Bind();
  int32_t GetPassCount() const;
  void ApplyPass(int32_t pass);

  void SetRefractionTexture(IDirect3DTexture8* texture);
  void SetEnvironmentTexture(IDirect3DCubeTexture8* texture);
  void SetSpecularTexture(IDirect3DCubeTexture8* texture);
  // The record the refraction texture comes from: a device reset makes its
  // texture again, and Bind then takes the new one.
  void SetRefractionSource(const RenderToTexture* target) { m_pRefractionSource = target; }
  // Gives back the refraction texture (it lives in the default pool).
  void ReleaseRefractionTexture();
  // Before the scene that owns the material goes: the material's maps let go
  // of the refraction texture, and the effect of the cube maps and the
  // material.
  void ReleaseMaterial();

  // (1 / refraction FOV factor, -refraction depth, 1 - expansion factor,
  // displacement factor), as Bind hands it to the effect.
  D3DXVECTOR4 RefractPerVertexParams() const;
  // How far, in texture units along either axis, a vertex of the surface at
  // a world height between lowZ and highZ shifts its look-up from its own
  // place on the screen; false when no bound holds (an expansion factor of
  // 0 or less makes the refracted ray level).
  bool LookupShift(float lowZ, float highZ, float& shift) const;
  float GetRefractFov() const { return m_RefractFov; }
  Material* GetMaterial() const { return m_pMaterial; }
  IDirect3DTexture8* GetRefractionTexture() const { return m_pRefractionTexture; }

 private:
  Material* m_pMaterial = nullptr;  // not owned
  IDirect3DTexture8* m_pRefractionTexture = nullptr;
  IDirect3DCubeTexture8* m_pEnvironmentTexture = nullptr;
  IDirect3DCubeTexture8* m_pSpecularTexture = nullptr;
  bool m_bTexturesChanged = true;
  float m_RefractFov = 1.0f;
  float m_RefractDepth = 30.0f;
  float m_ExpansionFactor = 1.1f;
  float m_DisplacementFactor = 0.0001f;
  const RenderToTexture* m_pRefractionSource = nullptr;
};

// What the surface's depth hides once it is laid: world z of the surface's
// lowest point less one cell (what lies that close under it could tie with
// it in the depth buffer, or win by a pass's depth bias) and of its highest
// point, and the grid's extent in the world less one cell on every side.
struct WaterCover {
  float low = 0, high = 0;
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
};

class CMultiCameraClockWater : public CDeviceObjectOwner {
 public:
  // Bytes of one vertex of the drawable grid and its vertex format:
  // position, normal, a texture coordinate and a one-component coordinate.
  static constexpr uint32_t kVertexStride = 36;
  static constexpr DWORD kVertexFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE1(1);
  static constexpr uint32_t kTangentStride = 24;
  // Seconds of water one frame simulates at most; a longer frame (a stall)
  // leaves the water's time standing for the rest. Frames of up to this
  // length (half a frame a second) keep the water in real time.
  static constexpr float kMaxCatchUpSeconds = 2.0f;

  CMultiCameraClockWater();
  ~CMultiCameraClockWater() override;
  CMultiCameraClockWater(const CMultiCameraClockWater&) = delete;
  CMultiCameraClockWater& operator=(const CMultiCameraClockWater&) = delete;

  void SetCamera(Camera* camera);
  // Before the scene goes: its material and camera are forgotten, so that a
  // later release of the device objects reaches nothing of it.
  void ReleaseScene();
  void UpdateParameters(TuningControl::CControl& tuning, const std::string& prefix);
  // Runs the simulation ahead, total seconds in steps of step seconds, with
  // no drop sounds; returns the number of steps run.
  uint32_t InitWaves(float totalSeconds, float stepSeconds);
  // The steps due since the last ones (Simulate), then the buffers (re)made
  // when the grid changed, then the heights and normals written into them.
  void Update();
  // The grid rebuilt when it is dirty, then one step for every whole period
  // of 1 / "UpdatesPerSecond" that the step timer counted since the last
  // step (at most kMaxCatchUpSeconds of them), each with the drops due by
  // its own time. Returns the number of steps run.
  uint32_t Simulate();
  void Draw();
  // The surface's first pass into the depth buffer only (colour writes off,
  // no blending), so that what lies under the opaque surface fails the depth
  // test before it is shaded; the surface's own passes then pass on equal
  // depth, with the same vertex shader.
  void DrawDepth();
  // True when the last DrawDepth laid the surface's depth (and nothing has
  // moved the grid since); cover then says what it hides.
  bool GetDepthCover(WaterCover& cover) const;
  // Where a shader puts the vertices of the grid in clip space, from the
  // positions and normals the vertex buffer holds for them: one clip
  // position each, all in one call.
  using GridPlacement = std::function<void(const std::vector<D3DXVECTOR3>& positions,
                                           const std::vector<D3DXVECTOR3>& normals, std::vector<D3DXVECTOR4>& clip)>;
  // The grid as one indexed triangle list, with whatever states are set.
  // With a placement, a cell whose four corners all land beyond one side of
  // clip space (by more than the rounding of the shader's arithmetic) is
  // left out: it reaches no pixel of the viewport. The others keep the
  // whole list's order.
  void DrawGrid(const GridPlacement* placement = nullptr);
  // Binds the indices of the cells that may be seen through the current
  // world, view and projection transforms, in the order of the whole grid's
  // list, and returns their triangles (0: none can be seen). Blocks of
  // kSeenBlock x kSeenBlock cells are tested as boxes that hold every height
  // the vertex buffer holds now, against the four sides of the view: what
  // is left out lies wholly beside, above, below or behind the view and
  // never reaches a pixel. The list is made again only when the view or
  // the heights' range changed: the depth pass and the surface's passes of
  // a frame share one.
  uint32_t BindSeenCells();
  // Marks, in a grid of tiles of tile x tile texels over a refraction
  // target of width x height, every tile that a look-up of the surface can
  // read when it is drawn through the world-to-clip transform viewProjection:
  // each block of cells that may be seen spreads its look-ups over the
  // screen box of its corners, grown by the effect's shift and a texel of
  // filtering. reached holds a row of tile columns after another. False (and
  // nothing marked) when the look-ups have no bound: a seen block reaching
  // behind the eye, whose clipped cells interpolate look-ups without limit,
  // or an effect without one.
  bool MarkReachedTiles(const D3DXMATRIX& viewProjection, uint32_t width, uint32_t height, uint32_t tile,
                        std::vector<uint8_t>& reached);
  HRESULT CreateBuffers();
  void CreateDeviceObjects();

  // One simulation step now (the rebuild first when the grid is dirty),
  // whatever the step timer says.
  void ForceStep();

  void SetZScale(float scale) { m_ZScale = scale; }
  void SetViscosity(float viscosity) { m_Viscosity = viscosity; }
  void SetUpdatesPerSecond(float rate) { m_UpdatesPerSecond = rate; }
  void SetPosition(float x, float y, float z) { m_Position = D3DXVECTOR3(x, y, z); }
  void SetNormalScale(float x, float y, float z) { m_NormalScale = D3DXVECTOR3(x, y, z); }
  void SetCellSize(float size);
  void SetExtents(uint16_t left, uint16_t right, uint16_t top, uint16_t bottom);
  void SetHeight(uint16_t rows, float aspect);
  void SetWave(int index, float minSize, float maxSize, float minTime, float maxTime);
  void SetSpecularTexture(IDirect3DCubeTexture8* texture) { m_Effect.SetSpecularTexture(texture); }
  void InitEffect(Material* material) { m_Effect.Init(material); }

  WaterEffect& GetEffect() { return m_Effect; }
  WaterHeightField& GetHeightField() { return m_HeightField; }
  std::vector<WaterWave>& GetWaves() { return m_Waves; }
  CLocalTimer& GetDropTimer() { return m_DropTimer; }
  CLocalTimer& GetStepTimer() { return m_StepTimer; }
  uint16_t GetColumns() const { return m_Columns; }
  uint16_t GetRows() const { return m_Rows; }
  uint16_t GetCentreColumns() const { return m_CentreColumns; }
  uint16_t GetCentreRows() const { return m_CentreRows; }
  uint32_t GetVertexCount() const { return m_VertexCount; }
  uint32_t GetIndexCount() const { return m_IndexCount; }
  float GetViscosity() const { return m_Viscosity; }
  float GetCellSize() const { return m_CellSize; }
  float GetZScale() const { return m_ZScale; }
  float GetUpdatesPerSecond() const { return m_UpdatesPerSecond; }
  D3DXVECTOR3 GetNormalScale() const { return m_NormalScale; }
  D3DXVECTOR3 GetPosition() const { return m_Position; }
  bool AreBuffersValid() const { return m_bBuffersValid; }
  IDirect3DVertexBuffer8* GetVertexBuffer() const { return m_pVertexBuffer; }
  IDirect3DVertexBuffer8* GetTangentBuffer() const { return m_pTangentBuffer; }
  IDirect3DIndexBuffer8* GetIndexBuffer() const { return m_pIndexBuffer; }

  void InvalidateDeviceObjects() override;
  HRESULT RestoreDeviceObjects(IDirect3DDevice8* device) override;

 private:
  void RebuildIfDirty();
  // One step of the wave equation, with the drops of every wave whose next
  // time is before dropTime.
  void StepAt(float dropTime);
  void RebuildGrid();
  void Drop(WaterWave& wave);
  void FillBuffers();
  void WriteHeights();
  void ReleaseBuffers();
  // The grid's transform, streams and effect set for its passes; false when
  // there is nothing to draw.
  bool BeginDraw();
  void DrawPass(int32_t pass, bool depthOnly);
  void EndDraw();

  // The cells of a view: the view's transform (world x view x projection),
  // the heights its test held, and the list.
  struct SeenCells {
    IDirect3DIndexBuffer8* buffer = nullptr;
    D3DXMATRIX transform;
    float low = 0, high = 0;
    uint32_t triangles = 0;
    bool current = false;
  };
  static constexpr uint32_t kSeenBlock = 8;
  // The corners of the box that holds the block of cells from row r0 and
  // column c0 at every height the vertex buffer holds now.
  void BlockBox(const std::vector<D3DXVECTOR3>& positions, uint32_t columns, uint32_t r0, uint32_t c0,
                D3DXVECTOR3 corners[8]) const;
  bool FillSeenCells(SeenCells& seen, const D3DXMATRIX& transform);
  void ForgetSeenCells(bool release);
  // The list of the cells a placement can land in the viewport; false when
  // the vertex buffer does not hold this frame's heights or no list can be
  // made.
  bool FillPlacedCells(const GridPlacement& placement, uint32_t& triangles);

  CRenderDevice* m_pDevice;
  uint32_t m_VertexCount = 0;
  uint32_t m_IndexCount = 0;
  uint16_t m_Columns = 0;
  uint16_t m_CentreColumns = 0;
  uint16_t m_Rows = 0;
  uint16_t m_CentreRows = 0;
  uint16_t m_Left = 0, m_Right = 0, m_Top = 0, m_Bottom = 0;
  float m_ZScale = 0;
  IDirect3DVertexBuffer8* m_pVertexBuffer = nullptr;
  IDirect3DIndexBuffer8* m_pIndexBuffer = nullptr;
  IDirect3DVertexBuffer8* m_pTangentBuffer = nullptr;
  std::vector<WaterWave> m_Waves;
  CLocalTimer m_DropTimer;
  D3DXPLANE m_WaterPlane{0, 0, 1, 0};
  float m_Viscosity = 0;
  Camera* m_pCamera = nullptr;
  WaterHeightField m_HeightField;
  D3DXVECTOR3 m_NormalScale{1, 1, 1};
  CLocalTimer m_StepTimer;
  float m_UpdatesPerSecond = 10.0f;
  bool m_bDropSounds = true;
  D3DXVECTOR3 m_Position{0, 0, 0};
  WaterEffect m_Effect;
  uint32_t m_VertexCapacity = 0, m_IndexCapacity = 0, m_TangentCapacity = 0;
  // The lowest and highest z the vertex buffer holds, for the view tests.
  float m_HeightLow = 0, m_HeightHigh = 0;
  SeenCells m_SeenCells;
  IDirect3DIndexBuffer8* m_pPlacedCells = nullptr;  // DrawGrid's list with a placement
  std::vector<uint8_t> m_PlacedSides;               // per vertex, the sides of clip space it lies beyond
  std::vector<D3DXVECTOR3> m_PlacedPositions, m_PlacedNormals;
  std::vector<D3DXVECTOR4> m_PlacedClip;
  uint32_t m_DrawTriangles = 0;  // of the draw between BeginDraw and EndDraw
  bool m_bDepthLaid = false;
  bool m_bGridChanged = true;
  bool m_bBuffersValid = false;
  bool m_bDirty = true;
  float m_CellSize = 0;
  bool m_bCellSizeRead = false;  // the first UpdateParameters always takes it
};

class Scene;

// What the scene's load does for the water: the material "Water 01" switched
// to the water effect, the quality prefix chosen by "Water.HighQuality"
// (stored in prefix), the grid placed under the active camera and warmed up,
// the refraction target made (with its own depth buffer) and the three
// textures handed over. 0, or the HRESULT of the refraction target that could
// not be made (logged).
HRESULT InitWaterForScene(CMultiCameraClockWater& water, RenderToTexture& refraction, TuningControl::CControl& tuning,
                          Scene& scene, IDirect3DCubeTexture8* environment, IDirect3DCubeTexture8* specular,
                          std::string& prefix);
// The prefix "Water.HighQuality" chooses: "Water.HighQuality." unless it is 0.
std::string WaterPrefix(TuningControl::CControl& tuning);
// The frame's update of the surface: placed at the prefix's position,
// stepped, its heights written into the grid.
void UpdateWaterSurface(CMultiCameraClockWater& water, TuningControl::CControl& tuning, const std::string& prefix);
// The frame's draw of the surface: placed at the prefix's position, stepped,
// drawn.
void DrawWaterSurface(CMultiCameraClockWater& water, TuningControl::CControl& tuning, const std::string& prefix);
