#include "graphics/effects/EffectManager.h"

#include <algorithm>
#include <memory>
#include <set>

#include <boost/regex.hpp>

#include "d3dapp/RenderDevice.h"
#include "graphics/effects/EffectFile.h"
#include "platform_utf8.h"
#include "utils/Log.h"

namespace {
// Every live manager, for the render device's release hook. Never destroyed:
// the process-wide manager may go after other static objects at exit.
std::vector<EffectManager*>& Managers() {
  static auto* managers = new std::vector<EffectManager*>;
  return *managers;
}

void ReleaseEffectsHook() {
  for (EffectManager* manager : Managers()) manager->ReleaseDeviceObjects();
}
}  // namespace

EffectManager* EffectManager::Instance(Storage::IStorage* storage) {
  // Destroyed at exit with the other process-wide objects, before the render
  // device, made first, on which its last shaders are deleted.
  CRenderDevice::Instance();
  static std::unique_ptr<EffectManager> instance;
  if (!instance) instance.reset(new EffectManager(storage));
  return instance.get();
}

EffectManager::EffectManager(Storage::IStorage* storage) : m_pStorage(storage) {
  Managers().push_back(this);
  LuaRunContext& context = GetLuaRunContext();
  context.storage = storage;
  context.searchPatterns = {"?.lua", "?"};
  m_Lua.SetVariableTableName("Variable");
  m_Lua.RegisterFunction("PrintToLog", LuaPrintToLog);
  m_Lua.RegisterFunction("require", LuaRequire);
  m_Lua.RegisterFunction("print", LuaPrint);
}

EffectManager::~EffectManager() {
  std::vector<EffectManager*>& managers = Managers();
  managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
  // require must not look into a storage that may go with this manager.
  LuaRunContext& context = GetLuaRunContext();
  if (context.storage == m_pStorage) context.storage = nullptr;
}

void EffectManager::LoadEffects() {
  // One context for the whole load: a shader named in one file can be
  // linked from a later one.
  EffectReadContext context;
  std::vector<std::string> names;
  if (!m_pStorage || !m_pStorage->ListFiles(".*\\.xml", &names)) return;
  std::set<CompiledShaders::Shader> made;
  std::vector<char> buffer;
  for (const std::string& name : names) {
    Storage::IStorageFile* file = m_pStorage->OpenFile(name.c_str());
    if (!file) continue;
    buffer.assign(size_t(file->GetSize()) + 1, 0);  // the extra zero ends the text
    file->Read(buffer.data(), file->GetSize());
    m_pStorage->CloseFile(file);

    boost::shared_ptr<Effect> effect(new Effect);
    effect->SetSourceName(name);
    effect->GetMetaText().environment = &m_Lua;
    if (effect->LoadMeta(buffer.data())) {
      m_Effects.push_back(effect);
      continue;
    }
    context.sourceName = name;
    if (EffectFile::ReadEffects(context, buffer.data(), *effect)) m_Effects.push_back(effect);
    // A refused file's shaders are the device's all the same.
    effect->CollectPassShaders(made);
    if (!context.messages.empty()) {
      g_Log.Printf("Messages on load effect file %s:\n", platform::EscapedText(name).c_str());
      for (const std::string& message : context.messages) g_Log.Printf("%s\n", message.c_str());
    }
  }
  for (const auto& named : context.namedVertexShaders) made.insert({named.second.handle, true});
  for (const auto& named : context.namedPixelShaders) made.insert({named.second, false});
  // The effects are the device's too: the techniques it refused a shader
  // are left out of them. They are read again for the next device.
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  renderDevice->AddReleaseHook(ReleaseEffectsHook);
  if (made.empty() || !renderDevice->GetDevice()) return;
  // One set for all: a shader named in one file may be linked by another.
  const auto shaders = std::make_shared<CompiledShaders>(renderDevice->GetDevice(), std::move(made));
  for (const auto& effect : m_Effects)
    if (!effect->IsMeta()) effect->ShareShaders(shaders);
}

void EffectManager::ReleaseDeviceObjects() {
  // The hook runs while the render device still holds the device that goes:
  // the shaders no material holds any more are deleted on it.
  m_Effects.clear();
  m_bLoaded = false;
}

Effect* EffectManager::FindEffect(const char* pattern, const std::vector<std::string>& mapNames) {
  if (!m_bLoaded) {
    LoadEffects();
    m_bLoaded = true;  // also when nothing could be read: the files are read once
  }
  boost::regex expression;
  try {
    expression.assign(pattern ? pattern : "", boost::regex::perl);
  } catch (const boost::regex_error& error) {
    g_Log.Printf("Error: effect name pattern \"%s\" is not a regular expression (%s)\n", pattern ? pattern : "",
                 error.what());
    return nullptr;
  }
  for (const auto& effect : m_Effects)
    if (boost::regex_match(effect->GetName(), expression) && effect->MatchesMaps(mapNames)) return effect.get();
  return nullptr;
}

Effect* EffectManager::FindBasicDiffuse() {
  for (const auto& effect : m_Effects)
    if (effect->GetName() == "BasicDiffuse") return effect.get();
  return nullptr;
}
