// Pictures for the scene generator: float images, tileable noise, text set
// with FreeType, and the file encoders (JPEG, uncompressed cube DDS, 24-bit
// BMP). Everything is a pure function of its arguments, so the generated files
// are the same on every run.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace scenegen {

struct Colour {
  float r, g, b;
};
Colour Mix(const Colour& a, const Colour& b, float t);
inline float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
inline float Smooth(float e0, float e1, float x) {
  const float t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// Row-major, top row first; channels 1 (grey) or 3 (RGB), values 0..1.
struct Image {
  int width = 0, height = 0, channels = 3;
  std::vector<float> pixels;
  Image() = default;
  Image(int w, int h, int c) : width(w), height(h), channels(c), pixels(size_t(w) * h * c, 0.0f) {}
  float* At(int x, int y) { return &pixels[(size_t(y) * width + x) * channels]; }
  const float* At(int x, int y) const { return &pixels[(size_t(y) * width + x) * channels]; }
  void Set(int x, int y, const Colour& c);
  Colour Get(int x, int y) const;
  // Bilinear, wrapping.
  float SampleGrey(float x, float y) const;
};

// Value noise on an integer lattice that repeats every `period` cells, so a
// texture made of it tiles. Results -1..1 (Noise) and roughly -1..1 (Fbm).
float Noise(float x, float y, int period, uint32_t seed);
float Fbm(float x, float y, int period, int octaves, uint32_t seed);
// Distance to the nearest and second nearest feature point of a tileable
// cell grid (pebbles, scales), with the id of the nearest cell.
struct Cells {
  float d1, d2;
  uint32_t id;
};
Cells Worley(float x, float y, int period, uint32_t seed);
uint32_t Hash(uint32_t a, uint32_t b = 0, uint32_t c = 0);
float HashUnit(uint32_t a, uint32_t b = 0, uint32_t c = 0);  // 0..1

// A height field (grey image, 1 = high) as a tangent-space normal map:
// RGB = normal x 0.5 + 0.5, strength = height units per texel.
Image NormalMap(const Image& height, float strength);
Image Blur(const Image& image, int radius);  // box blur, wrapping, 3 passes

// Text coverage from a TrueType font. The face is opened once.
class Typesetter {
 public:
  explicit Typesetter(const std::string& fontPath);
  ~Typesetter();
  bool Ok() const { return m_Ok; }
  // Coverage (1 channel) of one line of ASCII text at that pixel size, with
  // `pad` empty pixels around it.
  Image Render(const std::string& text, int pixelSize, int pad = 2);

 private:
  void* m_Library = nullptr;
  void* m_Face = nullptr;
  bool m_Ok = false;
};

// Draws a coverage image onto a target mask (max), its centre at (cx, cy) in
// target pixels, turned clockwise by `angle` radians and scaled.
void Stamp(Image& mask, const Image& coverage, float cx, float cy, float angle, float scale);

std::vector<uint8_t> ToBytes(const Image& image);
std::vector<uint8_t> EncodeJpeg(const Image& image, int quality);
// Six faces of one size, in the order +X, -X, +Y, -Y, +Z, -Z; A8R8G8B8 with
// opaque alpha, one level.
std::vector<uint8_t> EncodeCubeDds(const std::vector<Image>& faces);
std::vector<uint8_t> EncodeBmp24(const Image& image);
std::vector<uint8_t> EncodePng(const Image& image);  // for looking at the pictures
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace scenegen
