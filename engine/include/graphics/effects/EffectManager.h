// The process-wide library of effects. On the first search it reads every
// effect file ("*.xml") of its storage once, keeping one Effect per file in
// the storage's listing order: a file with Lua blocks as a meta effect (name
// and Condition only), every other file through the effect-file reader, whose
// messages are logged under the file's name. It returns pointers to its own
// effects; callers copy them (each material owns its copy).
//
// It owns the Lua interpreter in which every meta effect is expanded (its
// effects point to it), with the host functions PrintToLog, require (which
// looks in the storage for "NAME.lua", then "NAME") and print registered.
//
// The shaders its effects name are made on the render device's device while
// the files are read, and their handles are that device's own; the effects
// and their copies share them, and the last holder deletes them there. When
// the render device lets its device go, the manager forgets its effects: the
// next search reads the files again for the next device.
#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "graphics/effects/Effect.h"
#include "graphics/effects/LuaMetaText.h"
#include "utils/Storage.h"

class EffectManager {
 public:
  // The one instance, made on the first call with that storage; later calls
  // ignore their argument. Destroyed at process exit.
  static EffectManager* Instance(Storage::IStorage* storage);

  explicit EffectManager(Storage::IStorage* storage);
  ~EffectManager();
  EffectManager(const EffectManager&) = delete;
  EffectManager& operator=(const EffectManager&) = delete;

  // The first effect whose whole name matches the pattern (Perl syntax, case
  // sensitive) and whose Condition matches mapNames; null when none does. A
  // pattern that does not compile is logged and matches nothing.
  Effect* FindEffect(const char* pattern, const std::vector<std::string>& mapNames);
  // The first effect named exactly "BasicDiffuse"; null before the files
  // were read.
  Effect* FindBasicDiffuse();

  // Forgets the effects, and with them the shaders they made on the render
  // device's device that no copy still holds (the device goes); called, for
  // every manager, by the render device's release hook.
  void ReleaseDeviceObjects();

  Storage::IStorage* GetStorage() const { return m_pStorage; }
  LuaEnvironment& GetLuaEnvironment() { return m_Lua; }
  const std::vector<boost::shared_ptr<Effect>>& GetEffects() const { return m_Effects; }

 private:
  void LoadEffects();

  std::vector<boost::shared_ptr<Effect>> m_Effects;
  bool m_bLoaded = false;
  Storage::IStorage* m_pStorage;  // not owned
  LuaEnvironment m_Lua;           // closed before the effects are released
};
