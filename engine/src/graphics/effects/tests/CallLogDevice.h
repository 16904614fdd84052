// A test device that writes every call the effect code makes as one line of
// text, in call order ("SetRenderState 60 0x80808080"), so a test compares
// the whole sequence. Shaders are made with increasing handles (vertex from
// 0x10001, pixel from 0x20001) unless the test refuses them; textures are
// named by the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "D3D8Stubs.h"
#include "d3dapp/RenderDevice.h"

namespace effects_test {

class CallLogDevice : public d3d8stubs::StubDirect3DDevice8 {
 public:
  std::vector<std::string> calls;
  std::map<const void*, std::string> textureNames;  // how SetTexture shows a texture
  // Says whether the device creates a shader from its tokens (the first is
  // the version token); by default every shader is created.
  std::function<bool(const DWORD* function)> acceptVertexShader, acceptPixelShader;
  std::vector<DWORD> liveVertexShaders, livePixelShaders;
  std::vector<std::vector<DWORD>> declarations;  // of each created vertex shader

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    return Log("SetRenderState %u 0x%x", unsigned(state), unsigned(value));
  }
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
    return Log("SetTextureStageState %u %u 0x%x", unsigned(stage), unsigned(type), unsigned(value));
  }
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override {
    const auto name = textureNames.find(texture);
    return Log("SetTexture %u %s", unsigned(stage),
               !texture ? "null" : name != textureNames.end() ? name->second.c_str() : "?");
  }
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* m) override {
    return Log("SetTransform %u %g", unsigned(type), double(m->_41));
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstant(DWORD reg, const void* data, DWORD count) override {
    return Log("SetVertexShaderConstant %u %u %g", unsigned(reg), unsigned(count),
               double(static_cast<const float*>(data)[0]));
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstant(DWORD reg, const void* data, DWORD count) override {
    return Log("SetPixelShaderConstant %u %u %g", unsigned(reg), unsigned(count),
               double(static_cast<const float*>(data)[0]));
  }
  HRESULT STDMETHODCALLTYPE SetVertexShader(DWORD handle) override { return Log("SetVertexShader 0x%x", unsigned(handle)); }
  HRESULT STDMETHODCALLTYPE SetPixelShader(DWORD handle) override { return Log("SetPixelShader 0x%x", unsigned(handle)); }

  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* declaration, const DWORD* function, DWORD* handle,
                                               DWORD) override {
    if (acceptVertexShader && !acceptVertexShader(function)) return Log("CreateVertexShader refused"), D3DERR_INVALIDCALL;
    std::vector<DWORD> tokens;
    for (const DWORD* t = declaration; t && *t != 0xFFFFFFFFu; ++t) tokens.push_back(*t);
    declarations.push_back(tokens);
    *handle = 0x10001 + m_VertexCount++;
    liveVertexShaders.push_back(*handle);
    return Log("CreateVertexShader 0x%x", unsigned(*handle));
  }
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* function, DWORD* handle) override {
    if (acceptPixelShader && !acceptPixelShader(function)) return Log("CreatePixelShader refused"), D3DERR_INVALIDCALL;
    *handle = 0x20001 + m_PixelCount++;
    livePixelShaders.push_back(*handle);
    return Log("CreatePixelShader 0x%x", unsigned(*handle));
  }
  HRESULT STDMETHODCALLTYPE DeleteVertexShader(DWORD handle) override {
    Erase(liveVertexShaders, handle);
    return Log("DeleteVertexShader 0x%x", unsigned(handle));
  }
  HRESULT STDMETHODCALLTYPE DeletePixelShader(DWORD handle) override {
    Erase(livePixelShaders, handle);
    return Log("DeletePixelShader 0x%x", unsigned(handle));
  }

 private:
  HRESULT Log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    calls.push_back(line);
    return D3D_OK;
  }
  static void Erase(std::vector<DWORD>& list, DWORD handle) {
    for (auto it = list.begin(); it != list.end(); ++it)
      if (*it == handle) {
        list.erase(it);
        return;
      }
  }
  DWORD m_VertexCount = 0, m_PixelCount = 0;
};

// The call-log device bound to the render device for one test.
class CallLogTest : public ::testing::Test {
 protected:
  void SetUp() override { CRenderDevice::Instance()->ResetCache(&device); }
  void TearDown() override { CRenderDevice::Instance()->ResetCache(nullptr); }
  CallLogDevice device;
};

}  // namespace effects_test
