// Texture maps: the texture roles of a material (diffuse colour, light map,
// alpha mask, environment reflection, projected texture). A map holds its
// textures (several make a frame animation), a frame clock, a texture-matrix
// animation (rotation, scroll, scale on a clock of its own) and, for
// environment maps, a cube texture built from six face textures. The effect
// system asks each enabled map, before each pass, for the texture to bind,
// the texture-coordinate index, the transform flags and matrix and the two
// address modes.
//
// Maps are filled from the map records of the scene package (Map::Load): each
// named image is taken from the scene's texture cache or created in a format
// the device supports, alpha is derived from luminance where the kind needs
// it, a colour map and a separate alpha image combine into one texture, and
// an environment map builds its cube texture from six faces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d3d8.h"
#include "d3dx8.h"
#include "utils/Timer.h"

namespace FileStorage {
class CMemoryReader;
class CPackage;
}  // namespace FileStorage
class ITextureCache;

// Kind numbers of the map classes (MapKind); the effect system uses 1, 6 and 8
// for the second diffuse, alpha and environment roles it fills itself.
enum : uint32_t {
  kDiffuseMapKind = 0,
  kEnvironmentMapKind = 2,
  kAlphaMapKind = 3,
  kLightMapKind = 4,
  kDiffuseAlphaMapKind = 5,
  kProjectionMapKind = 7,
};

// Bits of a map record's flag word.
enum : uint16_t {
  kMapFlagTwoLevelAlpha = 1,      // diffuse-alpha maps: alpha is 0 or full
  kMapFlagCombineWithAlpha = 2,   // diffuse maps: the material's alpha record joins this map
};

// Mip-level count of diffuse, projection, alpha and diffuse-alpha textures;
// the application sets it before the scene loads. 1 at start.
extern uint32_t g_TextureMipLevels;

class Map {
 public:
  // Lets the application shrink textures before they are created.
  class CTextureSizeModifier {
   public:
    virtual void ModifyTextureSize(const std::string& fileName, uint32_t& width, uint32_t& height) = 0;

   protected:
    ~CTextureSizeModifier() = default;
  };
  // Not owned; null (the default) leaves sizes alone.
  static void SetTextureSizeModifier(CTextureSizeModifier* modifier);
  static CTextureSizeModifier* GetTextureSizeModifier();

  Map();
  Map(const Map&) = default;
  Map& operator=(const Map&) = default;
  virtual ~Map() = default;

  // Brings the animated texture matrix up to the transform clock; does
  // nothing without textures or without an animation.
  virtual void UpdateTextureMatrix();
  // A texture made from an image file's bytes for this kind of map, or null.
  virtual IDirect3DTexture8* CreateTexture(IDirect3DDevice8* device, const void* image, uint32_t size,
                                           uint32_t width, uint32_t height) = 0;
  virtual uint32_t MapKind() const = 0;
  // Index into the texture list of the frame animation; 0 without one.
  virtual uint32_t CurrentFrameIndex();
  // Frames per second; restarts the frame clock. 0 stops the animation.
  virtual void SetFrameRate(uint32_t framesPerSecond);
  // Sets the frame clock to minus the given seconds.
  virtual void SetFrameTime(float seconds);
  // Rotation speed (radians per second) about the centre (u, v), scroll speed
  // (texture units per second) and scale; restarts the transform clock.
  virtual void SetTextureAnimation(float rotationSpeed, float centreU, float centreV, float scrollU, float scrollV,
                                   float scaleU, float scaleV);
  virtual void GetTextureAnimation(float parameters[7]) const;
  // Appends a texture; the map does not own it.
  virtual void AddTexture(IDirect3DBaseTexture8* texture);
  virtual uint32_t TexCoordIndex() const;
  // Called once loading has filled the map.
  virtual void OnLoaded(IDirect3DDevice8* device) {}
  virtual uint32_t TextureTransformFlags() const;
  // The texture to bind now, or null.
  virtual IDirect3DBaseTexture8* CurrentTexture();

  std::string GetName() const { return m_Name; }

  // Reads one map record at the reader's position into the map. Textures come
  // from the cache under (key prefix + file name, kind), else are created from
  // the package's "BMP" entry of that name and cached. Entries without a
  // texture are left out; a record that runs past its block stops at the
  // damage (logged; the reader is marked failed).
  static void Load(Map& map, FileStorage::CMemoryReader& reader, FileStorage::CPackage& package,
                   ITextureCache& scene, const std::string& keyPrefix);
  // Loads a record under the partner's name as key prefix and, when that made
  // new textures, gives them the colour of the partner's (CombineMaps). For a
  // material's alpha record beside a diffuse map that asks for it.
  static void LoadCombined(Map& map, Map* partner, FileStorage::CMemoryReader& reader,
                           FileStorage::CPackage& package, ITextureCache& scene);

  // The effect system reads and writes these directly.
  std::string m_Name;
  uint16_t m_TexCoordIndex;
  std::vector<IDirect3DBaseTexture8*> m_Textures;  // borrowed from the texture cache
  CLocalTimer m_FrameClock;
  uint32_t m_FrameRate;
  uint16_t m_Flags;     // the map record's flag word
  uint32_t m_AddressU;  // D3DTEXTUREADDRESS
  uint32_t m_AddressV;
  CLocalTimer m_TransformClock;
  bool m_bTransformAnimated;
  // Rotation speed, centre u, centre v, scroll u, scroll v, scale u, scale v.
  float m_Animation[7];
  D3DXMATRIX m_TextureMatrix;
  // Whether the last texture loading stored was created rather than found.
  bool m_bCreatedFromFile;
};

class DiffuseMap : public Map {
 public:
  IDirect3DTexture8* CreateTexture(IDirect3DDevice8* device, const void* image, uint32_t size, uint32_t width,
                                   uint32_t height) override;
  uint32_t MapKind() const override { return kDiffuseMapKind; }
  // The effect system's texture factor (alpha only) for this material.
  virtual void SetAlphaFactor(uint8_t alpha) { m_AlphaFactor = alpha; }
  virtual uint8_t GetAlphaFactor() const { return m_AlphaFactor; }

  uint8_t m_AlphaFactor = 255;
};

class DiffuseAlphaMap : public DiffuseMap {
 public:
  IDirect3DTexture8* CreateTexture(IDirect3DDevice8* device, const void* image, uint32_t size, uint32_t width,
                                   uint32_t height) override;
  uint32_t MapKind() const override { return kDiffuseAlphaMapKind; }
};

class ProjectionMap : public DiffuseMap {
 public:
  uint32_t MapKind() const override { return kProjectionMapKind; }
};

class LightMap : public Map {
 public:
  IDirect3DTexture8* CreateTexture(IDirect3DDevice8* device, const void* image, uint32_t size, uint32_t width,
                                   uint32_t height) override;
  uint32_t MapKind() const override { return kLightMapKind; }
};

class AlphaMap : public Map {
 public:
  IDirect3DTexture8* CreateTexture(IDirect3DDevice8* device, const void* image, uint32_t size, uint32_t width,
                                   uint32_t height) override;
  uint32_t MapKind() const override { return m_Kind; }

  uint32_t m_Kind = kAlphaMapKind;
};

// A sphere map over its first texture, or, once loading found six face
// textures, a cube map that follows the current camera.
class EnvironmentMap : public Map {
 public:
  EnvironmentMap() = default;
  EnvironmentMap(const EnvironmentMap& other);
  EnvironmentMap& operator=(const EnvironmentMap& other);
  ~EnvironmentMap() override;

  void UpdateTextureMatrix() override;
  IDirect3DTexture8* CreateTexture(IDirect3DDevice8* device, const void* image, uint32_t size, uint32_t width,
                                   uint32_t height) override;
  uint32_t MapKind() const override { return kEnvironmentMapKind; }
  uint32_t TexCoordIndex() const override;
  // Builds the cube texture from the face textures (or reuses one built from
  // the same faces).
  void OnLoaded(IDirect3DDevice8* device) override;
  uint32_t TextureTransformFlags() const override;
  IDirect3DBaseTexture8* CurrentTexture() override;

  IDirect3DCubeTexture8* GetCubeTexture() const { return m_pCubeTexture; }
  // Takes a reference of its own (null: back to a sphere map).
  void SetCubeTexture(IDirect3DCubeTexture8* cube);

 private:
  IDirect3DCubeTexture8* m_pCubeTexture = nullptr;
};

// The view matrix of the camera the scene renders with, published by the
// scene every frame (null until then, and after the scene withdraws it). The
// matrix must stay valid while it is published. Environment maps follow it.
void SetCurrentCameraView(const D3DMATRIX* view);
const D3DMATRIX* GetCurrentCameraView();

// ---- Texture loading (used by Map::Load and the map kinds) ----

// Whether the device takes the format for textures on the current display
// format. The display format is read once per device and kept; `refresh`
// reads it again.
bool IsTextureFormatSupported(IDirect3DDevice8* device, D3DFORMAT format, bool refresh);
// The first supported format of each kind's list (the lists differ on 16-bit
// displays); D3DFMT_UNKNOWN when the device takes none of them.
D3DFORMAT ChooseColorFormat(IDirect3DDevice8* device);
D3DFORMAT ChooseOpaqueFormat(IDirect3DDevice8* device);
D3DFORMAT ChooseDiffuseAlphaFormat(IDirect3DDevice8* device);
D3DFORMAT ChooseAlphaFormat(IDirect3DDevice8* device);
// Every level's alpha becomes the mean of its raw colour channels (two-level:
// full where that mean is 5 or more, else 0). Formats without alpha bits come
// out unchanged; a format without a pixel layout is logged and left alone.
void LuminanceToAlpha(IDirect3DTexture8* texture, bool twoLevel);
// Copies the colour (not the alpha) of every level both have; true when the
// level counts and every level's size match.
bool CopyTextureColor(IDirect3DTexture8* destination, IDirect3DTexture8* source);
// Gives the map's textures the colour of the partner's, pairwise; logs the
// pairs that do not match.
void CombineMaps(Map& map, Map* partner);
