// The grass modifier: sways the blades of a grass object. Every frame it
// rewrites the x and y of each vertex of the object's first mesh from a copy
// of the vertices taken the first time it ran, moving each vertex on a small
// circle whose radius grows with its height (z): tips move, roots stay.
//
// The owner constructs it with a length and an angle, appends it to the
// object's modifier list (which does not own it) and keeps it alive while
// the object may run it; SetLength / SetAngle change it between frames.
//
// Does not: sway further meshes of the object, nor take a new copy after the
// mesh changes (the copy's x and y overwrite any later change).
#pragma once

#include <cstdint>
#include <vector>

#include "scene/Object.h"

class GrassModifier : public ObjectModifier {
 public:
  // length divides heights and horizontal coordinates (it must not be 0
  // while the angle is not); angle is the sway phase in radians.
  explicit GrassModifier(float length, float angle = 0.0f);

  void SetLength(float length) { m_Length = length; }
  void SetAngle(float angle) { m_Angle = angle; }
  float GetLength() const { return m_Length; }
  float GetAngle() const { return m_Angle; }
  bool IsCaptured() const { return m_Captured; }

  // Takes the vertex copy on the first run; with an angle within FLT_EPSILON
  // of 0 the buffer keeps what the last frame wrote.
  void Apply(Object* target) override;
  const char* GetTypeName() const override { return "GrassModifier"; }

 private:
  bool CaptureVertices(class Mesh& mesh);

  float m_Length;
  float m_Angle;
  bool m_Captured = false;
  bool m_Dynamic = false;  // the mesh's buffer was made dynamic
  std::vector<uint8_t> m_Vertices;
};
