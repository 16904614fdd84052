// The bright, moving light lines the water throws onto what lies under it.
// Once a frame the water grid is drawn into the caustic texture by the
// "Caustic.vsh" vertex shader, which moves every vertex to where a light ray
// refracted through it meets a flat bottom. The triangles are textured with
// the bright texture, whose mip levels are uniformly grey and brighter level
// by level: where rays converge the triangles shrink, a brighter level is
// sampled, and additive blending sums the overlaps. The under-water objects
// are then drawn a second time with that texture projected onto them from
// the projector camera, multiplied into the frame (modulate 2x).
//
// The shader is assembled from "Caustic.vsh" in the working directory when
// there is one, else from the program's built-in copy.
//
// The caustic target follows device resets by itself. The shader and the
// managed bright texture would outlive a reset, but not the device: the
// caustic lets go of them whenever the frame releases its device objects
// and makes them again when they are restored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d3d8.h"
#include "d3dapp/DeviceObjects.h"
#include "d3dapp/RenderToTexture.h"
#include "d3dx8math.h"
#include "product/ObjectLists.h"

class Camera;
class CMultiCameraClockWater;
class GeomObject;
class Material;
class Scene;
namespace TuningControl {
class CControl;
}

// Writes every texel of a locked surface from rows x columns RGB colours
// (three floats each, row by row): a colour byte is trunc(value x 255), an
// alpha byte trunc((r + g + b) / 3 x 255). 8-bit-per-channel and 16-bit
// formats; D3DERR_INVALIDCALL for a size that does not match and for other
// formats.
HRESULT WriteSurfaceColors(IDirect3DSurface8* surface, const std::vector<float>& image, uint32_t rows,
                           uint32_t columns);

// "Caustic.BrightBase" as the byte of the caustic texture's clear grey.
uint8_t CausticClearGrey(float brightBase);

class Caustic : public CDeviceObjectOwner {
 public:
  static constexpr uint32_t kBrightSize = 256;
  // The caustic texture's format where the device draws into it; else the
  // back buffer's.
  static constexpr D3DFORMAT kFineFormat = D3DFMT_A2B10G10R10;

  Caustic();
  ~Caustic() override;
  Caustic(const Caustic&) = delete;
  Caustic& operator=(const Caustic&) = delete;

  // The caustic target, the shader and the bright texture; created only when
  // all three exist.
  HRESULT Create(int width, int height, float brightStart, float brightStep);
  void UpdateParameters(TuningControl::CControl& tuning, const std::string& prefix);
  // The shader, its constants and the bright texture on stage 0.
  void PrepareRender();
  // Where the shader, with the constants of the last PrepareRender, puts
  // vertices of the water grid in clip space: the point where the light
  // refracted through each vertex meets the bottom, projected.
  void GridVerticesClip(const std::vector<D3DXVECTOR3>& positions, const std::vector<D3DXVECTOR3>& normals,
                        std::vector<D3DXVECTOR4>& clip) const;
  // The texels the next renders of the caustic texture draw: only these
  // (with a viewport around them, the picture placed as on the whole
  // texture), or, with none, the whole texture.
  void DrawOnly(const RECT* texels);
  // States that project the caustic texture onto the next draw, seen from
  // the camera; the material's cut-out alpha map, if any, still cuts.
  void Apply(Camera* camera, Material* material);
  HRESULT Begin();
  void End();
  HRESULT SetBrightness(float start, float step);
  bool IsCreated() const { return m_bCreated; }

  void SetPosition(float x, float y, float z) { m_Position = D3DXVECTOR3(x, y, z); }
  void SetProjectorCamera(Camera* camera) { m_pProjector = camera; }
  Camera* GetProjectorCamera() const { return m_pProjector; }
  void SetBottomHeight(float height) { m_BottomHeight = height; }
  void SetRefraction(float ratio) { m_Refraction = ratio; }
  void SetNormalScale(float scale) { m_NormalScale = scale; }
  void SetProjectionSize(float width, float height) {
    m_ProjectionWidth = width;
    m_ProjectionHeight = height;
  }
  const D3DXMATRIX& GetProjectorView() const { return m_ProjectorView; }
  // World position to the caustic texture's coordinates, as the projection
  // onto a draw (Apply) places the texture.
  D3DXMATRIX WorldToTexture() const;
  const D3DXMATRIX& GetProjectionScale() const { return m_ProjectionScale; }
  const D3DXMATRIX& PartOfTarget() const { return m_PartOfTarget; }
  IDirect3DTexture8* GetBrightTexture() const { return m_pBrightTexture; }
  RenderToTexture& GetTarget() { return m_Target; }
  DWORD GetVertexShader() const { return m_VertexShader; }
  float GetRefraction() const { return m_Refraction; }
  float GetBottomHeight() const { return m_BottomHeight; }
  float GetNormalScale() const { return m_NormalScale; }

  void InvalidateDeviceObjects() override;
  HRESULT RestoreDeviceObjects(IDirect3DDevice8* device) override;

 private:
  HRESULT CreateShader();
  void ReleaseDeviceObjects();

  IDirect3DDevice8* m_pDevice = nullptr;
  bool m_bRestoreWanted = false;
  float m_BrightStart = 0, m_BrightStep = 0;
  RenderToTexture m_Target;
  DWORD m_VertexShader = 0;
  float m_Refraction = 0;
  float m_BottomHeight = 0;
  float m_NormalScale = 1.0f;
  bool m_bCreated = false;
  D3DXMATRIX m_ProjectorView;
  D3DXMATRIX m_ProjectionScale;
  D3DXMATRIX m_Translation;
  // The last PrepareRender's projection of the bottom and light direction.
  D3DXMATRIX m_ShaderProjection;
  D3DXVECTOR3 m_LightDirection{0, 0, 1};
  // Maps the whole target's clip space onto the viewport of DrawOnly's
  // texels: identity for the whole target.
  D3DXMATRIX m_PartOfTarget;
  bool m_bPart = false;
  D3DVIEWPORT8 m_PartViewport{};
  float m_ProjectionWidth = 0, m_ProjectionHeight = 0;
  uint32_t m_BrightWidth = 0, m_BrightHeight = 0;
  IDirect3DTexture8* m_pBrightTexture = nullptr;
  D3DXVECTOR3 m_Position{0, 0, 0};
  Camera* m_pProjector = nullptr;
};

// What the scene's load does for the caustic: creates it from the
// "Caustic." values when enabled, reads its parameters, and aims the
// projector "Camera_projection01" at "Axis05". 0 when caustics are off.
HRESULT InitCausticFromScene(Caustic& caustic, TuningControl::CControl& tuning, Scene& scene, bool enabled);
// Renders the frame's caustic texture from the water grid as its last
// Update left it: the whole texture, or with texels only that rectangle
// (left, top, right, bottom; right and bottom not included), each of its
// texels as the whole texture's render gives it, the rest left as it was.
HRESULT RenderCausticTexture(Caustic& caustic, CMultiCameraClockWater& water, TuningControl::CControl& tuning,
                             const std::string& waterPrefix, const std::vector<UnderWaterObject>& underWater,
                             const RECT* texels = nullptr);

// A box in the world: corner k is the box's corner at the high x of its own
// space where bit 0 of k is set, at the high y where bit 1 is, at the high z
// where bit 2 is, under the object's world transform.
struct WorldBoxCorners {
  D3DXVECTOR3 corner[8];
};
// The texels of a width x height texture that look-ups through toTexture
// (world position to texture coordinates 0..1, clamped to the edge) can
// read for the points of the boxes that lie between the four sides of the
// view of viewProjection, widened by the bilinear filter's neighbour and one
// texel more for rounding. False when no point of any box lies in view.
bool TexelsReadInView(const std::vector<WorldBoxCorners>& boxes, const D3DXMATRIX& viewProjection,
                      const D3DXMATRIX& toTexture, uint32_t width, uint32_t height, RECT& texels);
// The texels of the caustic texture that the frame's refraction pass can
// read (DrawUnderWaterObjects with the device's current view and
// projection): those TexelsReadInView finds for the boxes of the meshes it
// draws with the caustic, or the whole texture when one of those meshes
// has no box that holds it. False when the pass reads none.
bool CausticTexelsRead(const std::vector<UnderWaterObject>& objects, Caustic& caustic,
                       const Material* surfaceMaterial, RECT& texels);
// Gives each mesh of the caustic-taking under-water objects a copy of its
// material that chooses among its effect's caustic techniques, where one is
// valid: the copy draws the surface with the caustic multiplied in, in one
// pass. The copies are taken as the materials are now: call it once the
// scene's materials are set up.
void PrepareCausticMaterials(std::vector<UnderWaterObject>& objects);
// Draws the under-water objects (into the refraction target), each with its
// own material, then, when the caustic exists and the object takes it, once
// more with the caustic projected onto it; a mesh with a caustic copy of its
// material (and at most two lights on, which the copy's pass lights) is drawn
// once through the copy instead. A mesh of the water surface's own material
// (the plate that carries it in the scene) is left out: that material reads
// the refraction target, the very texture this pass draws into.
void DrawUnderWaterObjects(const std::vector<UnderWaterObject>& objects, Caustic& caustic, Camera* camera,
                           const Material* surfaceMaterial = nullptr);
