/*
 * Computes three-dimensional gradient noise and turns it into a moving three-channel vector, which
 * can also rotate an object. The lattice function reads a constant table and keeps no state.
 * CNoiseCoord wraps it with seed, frequency, scale and amplitude, and CNoiseRotation feeds it the
 * object's world position and a timer, then takes the channels as angles in radians. The seed must
 * be set before the first Evaluate, which fixes it as the origin.
 */
#include "scene/ImprovedNoise.h"

#include <cfloat>
#include <cmath>

namespace {

// Perlin's reference permutation.
const int kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// Doubled so that the corner hashing needs no wrap-around; filled before
// main() so no first call races another.
struct Table {
  // X and the table values reach 255, so p[X] + Y reaches 510 and the + 1 lookups 511, the last
  // entry.
  int p[512];
  Table() {
    for (int i = 0; i < 256; ++i) p[i] = p[i + 256] = kPermutation[i];
  }
};
const Table g_Table;

// Slope and curvature are zero at 0 and 1, so neighbouring cells join without a crease. Fade(0.5)
// is 0.5.
double Fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
double Lerp(double t, double a, double b) { return a + t * (b - a); }
// The low four hash bits pick a gradient with two components of 1 or -1, so the dot product is one
// addition: hash 0 gives x + y, hash 13 gives z - y.
double Grad(int hash, double x, double y, double z) {
  const int h = hash & 15;
  const double u = h < 8 ? x : y;
  const double v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
  return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

}  // namespace

// Hashes the eight corners of the cell around the point and blends their gradients. The mask
// repeats the noise every 256 units, negative coordinates included (-1 becomes 255). At whole
// coordinates the result is 0.
double ImprovedNoise3(double x, double y, double z) {
  const int* p = g_Table.p;
  const int X = int(std::floor(x)) & 255, Y = int(std::floor(y)) & 255, Z = int(std::floor(z)) & 255;
  x -= std::floor(x);
  y -= std::floor(y);
  z -= std::floor(z);
  const double u = Fade(x), v = Fade(y), w = Fade(z);
  const int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
  const int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
  return Lerp(w,
              Lerp(v, Lerp(u, Grad(p[AA], x, y, z), Grad(p[BA], x - 1, y, z)),
                   Lerp(u, Grad(p[AB], x, y - 1, z), Grad(p[BB], x - 1, y - 1, z))),
              Lerp(v, Lerp(u, Grad(p[AA + 1], x, y, z - 1), Grad(p[BA + 1], x - 1, y, z - 1)),
                   Lerp(u, Grad(p[AB + 1], x, y - 1, z - 1), Grad(p[BB + 1], x - 1, y - 1, z - 1))));
}

// FLT_MIN marks the origin as not yet taken from the seed. The zero amplitude makes Evaluate
// return zeros until one is set.
CNoiseCoord::CNoiseCoord()
    : m_Origin{FLT_MIN, FLT_MIN, FLT_MIN},
      m_Position{0, 0, 0},
      m_Frequency{0, 0, 0},
      m_Scale{0, 0, 0},
      m_Seed{0, 0, 0},
      m_Amplitude{0, 0, 0},
      m_Minimum{0, 0, 0},
      m_Signed(true),
      m_RangeMode(false) {}

void CNoiseCoord::SetAmplitude(float x, float y, float z) {
  m_Amplitude = {x, y, z};
  m_Signed = true;
  m_RangeMode = false;
}
void CNoiseCoord::SetSeed(float x, float y, float z) { m_Seed = {x, y, z}; }
void CNoiseCoord::SetScale(float s) { m_Scale = {s, s, s}; }
void CNoiseCoord::SetFrequency(float f) { m_Frequency = {f, f, f}; }
void CNoiseCoord::SetPosition(float x, float y, float z) { m_Position = {x, y, z}; }

NoiseVector CNoiseCoord::Evaluate(float t) {
  // Only x is tested for the mark. Once the seed is copied, a later SetSeed no longer moves the
  // noise.
  if (m_Origin.x == FLT_MIN) m_Origin = m_Seed;
  const float qx = m_Origin.x + m_Frequency.x * t;
  const float qy = m_Origin.y + m_Frequency.y * t;
  const float qz = m_Origin.z + m_Frequency.z * t;
  const float a = m_Scale.x * m_Position.x, b = m_Scale.y * m_Position.y, c = m_Scale.z * m_Position.z;
  // Each channel runs along the noise's third axis at a point fixed by the
  // other two axes of the position.
  NoiseVector n{float(ImprovedNoise3(b, c, qx)), float(ImprovedNoise3(a, c, qy)), float(ImprovedNoise3(a, b, qz))};
  if (!m_Signed) {
    n.x = (n.x + 1.0f) * 0.5f;
    n.y = (n.y + 1.0f) * 0.5f;
    n.z = (n.z + 1.0f) * 0.5f;
  }
  // Amplitude is the upper end here: minimum 2, amplitude 6 and noise 0.5 give 4.
  if (m_RangeMode) {
    n.x = (m_Amplitude.x - m_Minimum.x) * n.x + m_Minimum.x;
    n.y = (m_Amplitude.y - m_Minimum.y) * n.y + m_Minimum.y;
    n.z = (m_Amplitude.z - m_Minimum.z) * n.z + m_Minimum.z;
  } else {
    n.x *= m_Amplitude.x;
    n.y *= m_Amplitude.y;
    n.z *= m_Amplitude.z;
  }
  return n;
}

CNoiseRotation::CNoiseRotation() : m_Timer(GetGlobalTimer(), 1.0f, 0.0f) {}

// The turn goes on the left of the world matrix, so the object rotates about its own origin and
// its translation row is unchanged. Calling this again without rebuilding m_World adds another
// turn.
void CNoiseRotation::Apply(Object* target) {
  const D3DXMATRIX world = target->m_World;
  SetPosition(world._41, world._42, world._43);
  const NoiseVector n = Evaluate(m_Timer.GetTime());
  D3DXMATRIX y, x, z, yx, rotation;
  D3DXMatrixRotationY(&y, n.y);
  D3DXMatrixRotationX(&x, n.x);
  D3DXMatrixRotationZ(&z, n.z);
  D3DXMatrixMultiply(&yx, &y, &x);
  D3DXMatrixMultiply(&rotation, &yx, &z);
  D3DXMatrixMultiply(&target->m_World, &rotation, &world);
}
