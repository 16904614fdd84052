// libFuzzer entry: any bytes as an effect file, read the way the effect
// manager reads one on a device that creates every shader. A meta effect's
// Lua blocks are run as a material runs them (with the built-in shader
// builders to require, and every field of Variable they read given a value
// until none is missing) and its expanded text is read; every technique is
// then copied and every pass applied. Nothing may crash, hang or read outside
// the input.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "D3D8Stubs.h"
#include "d3dapp/RenderDevice.h"
#include "graphics/effects/EffectFile.h"
#include "graphics/effects/EffectManager.h"
#include "utils/Storage.h"

namespace {

class ShaderDevice : public d3d8stubs::StubDirect3DDevice8 {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD*, const DWORD*, DWORD* handle, DWORD) override {
    *handle = ++m_Next;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD*, DWORD* handle) override {
    *handle = ++m_Next;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteVertexShader(DWORD) override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE DeletePixelShader(DWORD) override { return D3D_OK; }

 private:
  DWORD m_Next = 0x10000;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ShaderDevice device;
  CRenderDevice::Instance()->ResetCache(&device);
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The manager owns the interpreter and registers the host functions.
  static EffectManager manager(Storage::CMainStorage::Instance());
  Effect effect;
  effect.GetMetaText().environment = &manager.GetLuaEnvironment();
  if (effect.LoadMeta(text.c_str())) {
    std::map<std::string, int32_t> values;
    MetaVariables variables;
    for (int round = 0; round < 4; ++round) {
      const std::set<std::string> missing = effect.GetMetaText().Update(variables);
      if (missing.empty()) break;
      for (const std::string& name : missing) {
        values[name] = int32_t(values.size() % 9) - 1;  // -1 to 7, as texture-coordinate indices run
        variables[name] = &values[name];
      }
    }
    effect.CompileMeta();
  } else {
    EffectReadContext context;
    EffectFile::ReadEffects(context, text.c_str(), effect);
  }
  const Effect copy = effect;
  for (uint32_t t = 0; t < copy.GetTechniqueCount(); ++t) {
    const EffectTechnique& technique = copy.GetTechnique(t);
    for (uint32_t p = 0; p < technique.GetPassCount(); ++p) technique.ApplyPass(int32_t(p));
  }
  return 0;
}
