// Helpers of the script-binding tests: a clock the test moves, the log
// without its time stamps, and meshes made in code.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MotionTestSupport.h"
#include "scene/GeomObject.h"
#include "scene/Mesh.h"
#include "test_support/LogText.h"
#include "utils/Timer.h"

// A source clock that moves only when the test says so; each Advance is one
// frame of that many seconds.
class SteppedClock : public CTimer {
 public:
  float GetTime() override { return float(m_Now); }
  double GetPreciseTime() override { return m_Now; }
  float GetDelta() override { return m_Delta; }
  void Advance(float seconds) {
    m_Now += seconds;
    m_Delta = seconds;
  }

 private:
  double m_Now = 0.0;
  float m_Delta = 0.0f;
};

// The log text since the mark, each line without its "hh:mm:ss:mmmm - " stamp.
inline std::string Unstamped(const std::string& text) { return test_support::WithoutLogStamps(text); }

// A box mesh in code (no GPU buffers) from lo to hi, as two triangles per
// face of the bottom and top only: enough for boxes and vertical rays.
inline Mesh* BoxMesh(GeomObject* owner, const D3DXVECTOR3& lo, const D3DXVECTOR3& hi) {
  Mesh* mesh = new Mesh(owner, nullptr, 0);
  const float v[8][3] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                         {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  mesh->fvf = D3DFVF_XYZ;
  mesh->stride = 12;
  mesh->vertexCount = 8;
  mesh->vertexBytes.resize(sizeof v);
  std::memcpy(mesh->vertexBytes.data(), v, sizeof v);
  mesh->indices = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  mesh->faceCount = 4;
  return mesh;
}

inline D3DXVECTOR3 WorldTranslation(const Object* object) {
  return D3DXVECTOR3(object->m_World._41, object->m_World._42, object->m_World._43);
}
