// What a mesh draws with: a fixed-function material, an alpha-test
// reference, a two-sided flag and a material effect (maps, effect copy,
// technique). Materials come from the "M" records of the scene package, as
// copies under a new name, or default-constructed (no effect until a map is
// switched on: one pass of the vertex colour).
//
// A material also carries named integer meta variables: the Lua blocks of a
// meta effect read them (and the texture-coordinate indices of the enabled
// maps) to generate the material's own shader text, and they are pushed into
// DWORD variables of the same names before every draw.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "d3d8.h"
#include "graphics/effects/MaterialEffect.h"

class ITextureCache;
namespace FileStorage {
class CMemoryReader;
class CPackage;
}  // namespace FileStorage

class Material {
 public:
  struct MetaVariable {
    EffectVariablePtr binding;  // the current technique's variable, once pushed
    uint32_t generation = 0;    // the technique choice the binding belongs to
    bool used = false;          // the meta text reads this name
    int32_t value = 0;
  };

  Material();
  // From an "M" record at the reader's position; the package and the texture
  // cache serve the map records' textures. A record that ends early leaves
  // the rest at its defaults (the reader has logged where).
  static Material* CreateFromStream(FileStorage::CMemoryReader& reader, const std::string& name,
                                    FileStorage::CPackage& package, ITextureCache& textures);
  // A copy under a new name, with its effect and technique chosen again.
  static Material* CopyWithName(const Material& source, const std::string& name);
  Material(const Material& other);
  Material& operator=(const Material& other);

  std::string GetName() const { return name; }
  int32_t GetPassCount() const { return effect.GetPassCount(); }
  bool PassUsesTangent(int32_t pass) const { return effect.PassUsesTangent(pass); }
  // Prepares the device for pass number pass of a draw.
  void Apply(IDirect3DDevice8* device, int32_t pass);
  // Switches a map kind on or off; selects again when that changed.
  void SetMapEnabled(int32_t kind, bool enabled);
  void SetMetaVariable(const char* name, int32_t value);
  // Brings a meta effect's expansion and techniques in step with the meta
  // variables.
  void UpdateMetaEffect();
  void PushMetaVariables();
  void ForgetMetaUse();

  D3DMATERIAL8 material;
  std::string name;
  uint32_t twoSided = 1;
  MaterialEffect effect;
  uint32_t alphaReference = 0;
  std::map<std::string, MetaVariable> metaVariables;
  // What the Lua "Variable" table reads: a meta variable's value, a watched
  // texture-coordinate index, or null (reads 0).
  std::map<std::string, int32_t*> metaPointers;

 private:
  void SelectTechniqueIfNeeded();
  // Aims the copied pointers at this material's own storage.
  void RelinkMetaPointers();
};
