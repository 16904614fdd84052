// Smooth noise: Perlin's improved noise in three dimensions (double
// precision, his reference permutation), three noise channels that drift
// with time (CNoiseCoord), and the object modifier that sways its object by
// a small rotation made of those channels (CNoiseRotation).
#pragma once

#include "scene/Object.h"
#include "utils/Timer.h"

// About -1..1; 0 at every integer lattice point.
double ImprovedNoise3(double x, double y, double z);

struct NoiseVector {
  float x, y, z;
};

class CNoiseCoord {
 public:
  CNoiseCoord();

  // Also selects the signed, amplitude-scaled form.
  void SetAmplitude(float x, float y, float z);
  void SetSeed(float x, float y, float z);
  void SetScale(float s);
  void SetFrequency(float f);
  void SetPosition(float x, float y, float z);

  // The three channels at time t. The first evaluation takes the seed as
  // the time line's origin; later seeds do not move it.
  NoiseVector Evaluate(float t);

  // The origin's x holds FLT_MIN until the first evaluation. (The per-axis
  // fields: frequency, scale, seed and amplitude are also known as the
  // rotation's frequency, scale, seed offsets and strength.)
  NoiseVector m_Origin;
  NoiseVector m_Position;
  NoiseVector m_Frequency;
  NoiseVector m_Scale;
  NoiseVector m_Seed;
  NoiseVector m_Amplitude;
  NoiseVector m_Minimum;
  bool m_Signed;     // false remaps -1..1 to 0..1
  bool m_RangeMode;  // maps to minimum..amplitude instead of scaling
};

class CNoiseRotation : public ObjectModifier, public CNoiseCoord {
 public:
  CNoiseRotation();
  // World = RotY(n.y) x RotX(n.x) x RotZ(n.z) x world, the channels taken
  // at the object's world position and the modifier's own time.
  void Apply(Object* target) override;
  const char* GetTypeName() const override { return "Undefined"; }

  CLocalTimer m_Timer;
};
