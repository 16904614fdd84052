// A blur on the graphics card by repeated multi-sample averaging: each pass
// draws the previous result several times, each shifted by a normally
// distributed random offset, adds the draws with equal weights into a render
// target, and the next pass blurs that again, ping-ponging between two
// targets. Up to as many samples as the device has texture units are summed
// in one draw through chained texture stages.
//
// The offsets come from a table of 10000 normal pairs drawn once per blur
// construction, so the pattern is the same every frame (no flicker) but
// differs between passes.
#pragma once

#include <utility>
#include <vector>

#include "d3d8.h"
#include "d3dapp/DeviceObjects.h"

// One normally distributed number (Box-Muller over Rand()).
float GaussianRandom();

// The shared offset table, rebuilt by every construction.
extern std::vector<std::pair<float, float>> g_BlurSamples;

// Its two targets live in the default pool: a device reset releases them
// (and a source in the default pool, which the reset makes anew) and makes
// the targets again; a blur whose source went gives nothing until it is given
// the new one (SetSource).
class CRandomBlur : public CDeviceObjectOwner {
 public:
  // Blur levels from this one up add radius; below it they add passes and
  // samples.
  static constexpr int kThresholdLevel = 5;
  static constexpr int kPassesAtThreshold = 5;
  static constexpr int kSamplesAtThreshold = 4;
  static constexpr float kRadiusStep = 0.0001f;  // texture units per level above the threshold
  static constexpr size_t kSampleCount = 10000;

  // The result is size x size (0: the source's size; a negative size counts
  // as its absolute value). A null device or source makes an invalid blur.
  CRandomBlur(IDirect3DDevice8* device, IDirect3DTexture8* source, int size);
  ~CRandomBlur() override;
  CRandomBlur(const CRandomBlur&) = delete;
  CRandomBlur& operator=(const CRandomBlur&) = delete;

  // 0 or less: no blur; up to the threshold more passes and samples; above
  // it a wider radius.
  void SetLevel(int level);
  // The blurred texture (owned by the blur, valid until the next update), the
  // source when the level asks for no blur, or null when the blur is invalid
  // or a step failed. The caller's render target, depth surface and viewport
  // are restored in every case.
  IDirect3DTexture8* Update();
  // Gives back every Direct3D reference; the destructor does it too.
  void Release();
  // The texture to blur from now on (of the size the blur was made for).
  void SetSource(IDirect3DTexture8* source);
  void InvalidateDeviceObjects() override;
  HRESULT RestoreDeviceObjects(IDirect3DDevice8* device) override;

  // FVF texture-count bits for n coordinate sets (0 to 8); others log and
  // give 0.
  static DWORD GetTextureFVF(int n);

  bool IsValid() const { return m_bValid; }
  int GetPassCount() const { return m_Passes; }
  int GetSamplesPerPass() const { return m_Samples; }
  float GetRadius() const { return m_Radius; }
  IDirect3DTexture8* GetTarget(int i) const { return m_Targets[i]; }

 private:
  HRESULT CreateTargets();
  HRESULT RenderPass(IDirect3DTexture8* target, IDirect3DTexture8* source, int pass);
  HRESULT DrawSingleSample(float du, float dv, IDirect3DTexture8* source, float weight);
  HRESULT DrawMultiSample(int first, int count, int pass, IDirect3DTexture8* source, float weight);
  void SaveTarget();
  HRESULT RestoreTarget();
  void ReleaseSavedTarget();
  // The mean offset of the pass's samples, taken out so a pass does not shift
  // the image.
  std::pair<float, float> MeanOffset(int pass) const;
  const std::pair<float, float>& Sample(int pass, int index) const;

  RECT m_Rect{0, 0, 0, 0};
  bool m_bValid = false;
  int m_Passes = 1, m_Samples = 1;
  float m_Radius = 0.0f;
  IDirect3DDevice8* m_pDevice = nullptr;
  IDirect3DTexture8* m_pSource = nullptr;
  IDirect3DTexture8* m_Targets[2] = {nullptr, nullptr};
  D3DFORMAT m_Format = D3DFMT_UNKNOWN;
  bool m_bRestore = false;  // invalidated while it worked: made again after the reset
  IDirect3DSurface8* m_pSavedDepth = nullptr;
  IDirect3DSurface8* m_pSavedTarget = nullptr;
  D3DVIEWPORT8 m_SavedViewport{};
  D3DVIEWPORT8 m_BlurViewport{};
  int m_Level = 0;
  int m_TextureUnits = 1;
  std::vector<float> m_Vertices;  // 6 vertices of x, y, z, rhw and a (u, v) per texture unit
  UINT m_StrideFloats = 0;
};
