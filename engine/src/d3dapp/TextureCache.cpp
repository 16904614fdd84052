#include "d3dapp/TextureCache.h"

CTextureCache::~CTextureCache() { Clear(); }

IDirect3DBaseTexture8* CTextureCache::FindTexture(uint32_t kind, const std::string& key) {
  const auto it = m_Textures.find({key, kind});
  return it == m_Textures.end() ? nullptr : it->second;
}

void CTextureCache::AddTexture(uint32_t kind, const std::string& key, IDirect3DBaseTexture8* texture) {
  if (!texture) return;
  IDirect3DBaseTexture8*& slot = m_Textures[{key, kind}];
  // The cache holds one reference per entry, also when the same texture is
  // stored again.
  if (slot) slot->Release();
  slot = texture;
}

void CTextureCache::Clear() {
  for (auto& entry : m_Textures)
    if (entry.second) entry.second->Release();
  m_Textures.clear();
}
