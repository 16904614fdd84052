// The scene's texture cache as texture loading sees it: textures by (key,
// kind), where the key is a file name with an optional prefix and the kind is
// the map kind that made the texture (the same file loads differently as a
// colour, light or alpha map). Texture loading also takes the scene's device
// from it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "d3d8.h"

class ITextureCache {
 public:
  // The cached texture, or null; adds no reference.
  virtual IDirect3DBaseTexture8* FindTexture(uint32_t kind, const std::string& key) = 0;
  // Stores the texture and takes over the caller's reference; an entry with
  // the same pair is replaced (and its reference given back).
  virtual void AddTexture(uint32_t kind, const std::string& key, IDirect3DBaseTexture8* texture) = 0;
  // The device that loading creates textures on.
  virtual IDirect3DDevice8* GetDevice() = 0;

 protected:
  ~ITextureCache() = default;
};

// A cache that owns one reference to each texture and gives them back when it
// is destroyed. The device is not owned.
class CTextureCache : public ITextureCache {
 public:
  explicit CTextureCache(IDirect3DDevice8* device) : m_pDevice(device) {}
  virtual ~CTextureCache();
  CTextureCache(const CTextureCache&) = delete;
  CTextureCache& operator=(const CTextureCache&) = delete;

  IDirect3DBaseTexture8* FindTexture(uint32_t kind, const std::string& key) override;
  void AddTexture(uint32_t kind, const std::string& key, IDirect3DBaseTexture8* texture) override;
  IDirect3DDevice8* GetDevice() override { return m_pDevice; }

  size_t GetCount() const { return m_Textures.size(); }
  // Gives back every reference.
  void Clear();

 private:
  IDirect3DDevice8* m_pDevice;
  std::map<std::pair<std::string, uint32_t>, IDirect3DBaseTexture8*> m_Textures;
};
