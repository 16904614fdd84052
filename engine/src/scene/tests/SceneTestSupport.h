// Helpers of the scene tests: a clock the test sets, matrices and package
// records built by hand, and a stand-in geometry object.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "d3dx8math.h"
#include "scene/Object.h"
#include "utils/Timer.h"

namespace scene_test {

// A source clock that only moves when the test says so.
class ManualClock : public CTimer {
 public:
  float GetTime() override { return float(m_Now); }
  double GetPreciseTime() override { return m_Now; }
  void Set(double now) { m_Now = now; }

 private:
  double m_Now = 0.0;
};

inline D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

inline D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// Little-endian record bytes, written the way the package stores them.
class RecordBytes {
 public:
  RecordBytes& U16(uint16_t v) { return Raw(&v, 2); }
  RecordBytes& U32(uint32_t v) { return Raw(&v, 4); }
  RecordBytes& Str(const std::string& s) {
    U16(uint16_t(s.size()));
    return Raw(s.data(), s.size());
  }
  RecordBytes& Matrix(const D3DXMATRIX& m) { return Raw(&m, 64); }
  RecordBytes& Raw(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
    return *this;
  }
  // The object part: parent name, start and end times, the keys.
  RecordBytes& ObjectPart(const std::string& parent, const std::vector<std::pair<uint32_t, D3DXMATRIX>>& keys) {
    Str(parent);
    U32(keys.empty() ? 0 : keys.front().first);
    U32(keys.empty() ? 0 : keys.back().first);
    U16(uint16_t(keys.size()));
    for (const auto& key : keys) U32(key.first).Matrix(key.second);
    return *this;
  }
  std::vector<uint8_t> bytes;
};

// Stands in for a geometry object where only its type and visible flag
// matter.
class GeometryStandIn : public Object {
 public:
  using Object::Object;
  int32_t GetType() const override { return kGeomObject; }
  bool IsGeometry() const override { return true; }
  bool IsVisible() const override { return m_Visible; }
  void SetVisible(bool visible) override { m_Visible = visible; }
  bool m_Visible = true;
};

}  // namespace scene_test
