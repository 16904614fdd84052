#include "graphics/effects/EffectManager.h"

#include <memory>

#include <boost/regex.hpp>

#include "graphics/effects/EffectFile.h"
#include "utils/Log.h"

EffectManager* EffectManager::Instance(Storage::IStorage* storage) {
  // Destroyed at exit with the other process-wide objects.
  static std::unique_ptr<EffectManager> instance;
  if (!instance) instance.reset(new EffectManager(storage));
  return instance.get();
}

EffectManager::EffectManager(Storage::IStorage* storage) : m_pStorage(storage) {
  LuaRunContext& context = GetLuaRunContext();
  context.storage = storage;
  context.searchPatterns = {"?.lua", "?"};
  m_Lua.SetVariableTableName("Variable");
  m_Lua.RegisterFunction("PrintToLog", LuaPrintToLog);
  m_Lua.RegisterFunction("require", LuaRequire);
  m_Lua.RegisterFunction("print", LuaPrint);
}

EffectManager::~EffectManager() {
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
    if (!context.messages.empty()) {
      g_Log.Printf("Messages on load effect file %s:\n", name.c_str());
      for (const std::string& message : context.messages) g_Log.Printf("%s\n", message.c_str());
    }
  }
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
