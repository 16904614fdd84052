// The blur drawn by the Direct3D 8 layer over GL: a checkerboard drawn into a
// render-to-texture record is blurred through the blur's two render targets,
// read back and compared with the same averaging done on the processor, from
// the same sample table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "GLTestSupport.h"
#include "d3dapp/BlurRender.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/RenderToTexture.h"
#include "utils/Random.h"

namespace {

constexpr int kSize = 64;     // the fixture's back buffer, and so the record's texture
constexpr int kSquare = 8;    // checkerboard squares
constexpr int kLevel = 235;   // radius 0.023 texture units: about 1.5 texels of spread per sample

// One channel of a grey image, 0..255, row by row.
struct Image {
  std::vector<float> v = std::vector<float>(kSize * kSize, 0.0f);
  float& at(int x, int y) { return v[size_t(y) * kSize + x]; }
  float at(int x, int y) const { return v[size_t(y) * kSize + x]; }
};

// Mirror addressing: the image repeats reflected at each edge.
int Mirror(int i) {
  const int period = 2 * kSize;
  int m = i % period;
  if (m < 0) m += period;
  return m < kSize ? m : period - 1 - m;
}

// Linear filtering at texel coordinates whose integers are texel centres.
float Bilinear(const Image& image, float s, float t) {
  const int x = int(std::floor(s)), y = int(std::floor(t));
  const float fx = s - float(x), fy = t - float(y);
  const float top = image.at(Mirror(x), Mirror(y)) * (1 - fx) + image.at(Mirror(x + 1), Mirror(y)) * fx;
  const float bottom = image.at(Mirror(x), Mirror(y + 1)) * (1 - fx) + image.at(Mirror(x + 1), Mirror(y + 1)) * fx;
  return top * (1 - fy) + bottom * fy;
}

// An 8-bit target stores rounded values and saturates.
float Store(float value) { return std::min(255.0f, std::max(0.0f, std::round(value))); }

// The blur as the device computes it: per pass, the samples' draws (as many
// samples per draw as there are texture units) add into a cleared target.
Image ExpectedBlur(Image image, int passes, int samples, float radius, int units) {
  const float weight = float(samples > 1 ? 64 : 255) / 255.0f;  // the texture factor's byte
  for (int p = 0; p < passes; ++p) {
    float mx = 0, my = 0;
    for (int k = 0; k < samples; ++k) {
      mx += g_BlurSamples[size_t(samples * p + k)].first;
      my += g_BlurSamples[size_t(samples * p + k)].second;
    }
    mx /= float(samples);
    my /= float(samples);
    Image out;
    for (int j = 0; j < samples;) {
      const int n = samples - j > 1 && units > 1 ? std::min(samples - j, units) : 1;
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
          float sum = 0;
          for (int k = j; k < j + n; ++k) {
            const auto& q = g_BlurSamples[size_t(samples * p + k)];
            sum += weight * Bilinear(image, float(x) + radius * (q.first - mx) * kSize,
                                     float(y) + radius * (q.second - my) * kSize);
          }
          out.at(x, y) = Store(out.at(x, y) + Store(sum));
        }
      j += n;
    }
    image = out;
  }
  return image;
}

void WritePgm(const std::string& path, const Image& image) {
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fprintf(f, "P5\n%d %d\n255\n", kSize, kSize);
    for (float v : image.v) fputc(int(v), f);
    fclose(f);
  }
}

class BlurRenderGLTest : public d3d8test::DeviceFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    // The capability profile is read when the Direct3D object is made.
    setenv("QUILLOMER_D3D_CAPS", GetParam(), 1);
    DeviceFixture::SetUp();
    unsetenv("QUILLOMER_D3D_CAPS");
    if (HasFatalFailure()) return;
    CRenderDevice& states = *CRenderDevice::Instance();
    states.ResetCache(device_);
    states.SetRenderState(D3DRS_LIGHTING, FALSE);
    states.SetRenderState(D3DRS_ZENABLE, FALSE);
    // The application filters every stage linearly.
    for (DWORD s = 0; s < 8; ++s) {
      states.SetTextureStageState(s, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
      states.SetTextureStageState(s, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    }
  }
  void TearDown() override {
    RenderToTexture::ReleaseDepthBuffers();
    DeviceFixture::TearDown();
  }

  // A render-target texture's red channel.
  Image Read(IDirect3DTexture8* texture) {
    const std::vector<DWORD> texels = d3dapp_test::ReadRenderTarget(device_, texture);
    EXPECT_EQ(texels.size(), size_t(kSize * kSize));
    Image image;
    for (size_t i = 0; i < texels.size() && i < image.v.size(); ++i) image.v[i] = float((texels[i] >> 16) & 0xFF);
    return image;
  }

  // White squares on black, drawn into the record as the scene draws its
  // shadow target.
  void DrawCheckerboard(RenderToTexture& target) {
    ASSERT_EQ(target.Begin(), S_OK);
    device_->BeginScene();
    for (int y = 0; y < kSize; y += kSquare)
      for (int x = (y / kSquare) % 2 * kSquare; x < kSize; x += 2 * kSquare)
        FillRect(float(x), float(y), float(x + kSquare), float(y + kSquare), 0xFFFFFFFFu);
    device_->EndScene();
    ASSERT_EQ(target.End(), S_OK);
  }
};

TEST_P(BlurRenderGLTest, ABlurredCheckerboardMatchesTheAveragedSamples) {
  RenderToTexture source;
  ASSERT_EQ(source.Create(device_, false, kSize, kSize), S_OK);
  DrawCheckerboard(source);
  const Image checkerboard = Read(source.texture);
  ASSERT_EQ(checkerboard.at(kSquare / 2, kSquare / 2), 255.0f);
  ASSERT_EQ(checkerboard.at(kSquare + kSquare / 2, kSquare / 2), 0.0f);

  SRand(11);
  CRandomBlur blur(device_, source.texture, 0);
  blur.SetLevel(kLevel);
  device_->BeginScene();
  IDirect3DTexture8* result = blur.Update();
  device_->EndScene();
  ASSERT_NE(result, nullptr);
  EXPECT_NE(result, source.texture);

  D3DCAPS8 caps{};
  device_->GetDeviceCaps(&caps);
  const Image actual = Read(result);
  const Image expected = ExpectedBlur(checkerboard, blur.GetPassCount(), blur.GetSamplesPerPass(),
                                      blur.GetRadius(), int(caps.MaxSimultaneousTextures));
  float worst = 0, total = 0;
  int softened = 0;
  for (size_t i = 0; i < actual.v.size(); ++i) {
    const float d = std::fabs(actual.v[i] - expected.v[i]);
    worst = std::max(worst, d);
    total += d;
    if (actual.v[i] > 20 && actual.v[i] < 235) ++softened;
  }
  // The rasteriser's filter weights are coarser than floats, and each of the
  // five passes rounds to 8 bits: a few levels apart at worst, about one on
  // average.
  EXPECT_LE(worst, 6.0f);
  EXPECT_LE(total / float(actual.v.size()), 1.0f);
  // The blur did blur: every square's edge is softened.
  EXPECT_GT(softened, kSize * kSize / 4);
  if (HasFailure()) {
    WritePgm(std::string("blur_actual_") + GetParam() + ".pgm", actual);
    WritePgm(std::string("blur_expected_") + GetParam() + ".pgm", expected);
  }
  EXPECT_TRUE(d3dapp_test::DrawsIntoTheBackBuffer(device_)) << "the caller's target is back";
}

TEST_P(BlurRenderGLTest, LevelTwoCopiesTheSourceThroughBothTargets) {
  RenderToTexture source;
  ASSERT_EQ(source.Create(device_, false, kSize, kSize), S_OK);
  DrawCheckerboard(source);
  CRandomBlur blur(device_, source.texture, 0);
  blur.SetLevel(2);
  device_->BeginScene();
  IDirect3DTexture8* result = blur.Update();
  device_->EndScene();
  ASSERT_EQ(result, blur.GetTarget(1));
  const Image copy = Read(result), original = Read(source.texture);
  // Half-texel offsets sample every texel at its centre (without them each
  // edge would take half its neighbour). The software rasteriser's linear
  // filter still takes about 2/255 from the right and the lower neighbour
  // at an exact centre: up to 4 levels a pass.
  float worst = 0;
  for (size_t i = 0; i < copy.v.size(); ++i) worst = std::max(worst, std::fabs(copy.v[i] - original.v[i]));
  EXPECT_LE(worst, 10.0f);
}

INSTANTIATE_TEST_SUITE_P(Profiles, BlurRenderGLTest, ::testing::Values("default", "dx7"));

}  // namespace
