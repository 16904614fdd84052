// The product's rules as plain functions: which effects run at which quality
// on which adapter, which tuning names re-apply which group, and the ambient
// colour's bytes.
#include <gtest/gtest.h>

#include "product/Quillomer.h"
#include "benchrove/BenchroveController.h"

namespace {

// Each row feeds one quality, benchmark set and shader version to ChooseQualityFlags. The choice
// has two layers: the benchmark switches, when given, replace the quality, and the adapter's limit
// then applies to either. So allOn at quality 0 on ps 2.0 gets every effect, while the same
// switches on ps 1.0 still lose both kinds of bump map.
TEST(QualityFlagsTest, QualityBenchmarkSwitchesAndTheAdaptersLimits) {
  using product::BenchmarkQualityOptions;
  // Differs from allOn in the third value alone, so the two ps 2.0 rows that use these sets show
  // one switch turning off bump and environment bump together.
  const BenchmarkQualityOptions bumpOff{true, true, true, false};
  const BenchmarkQualityOptions allOn{true, true, false, false};
  const struct {
    const char* name;
    int quality;
    // Null lets the quality setting decide.
    const BenchmarkQualityOptions* benchmark;
    // Major version times ten plus minor, as PixelShaderNumber returns it. In the rows, 14 and up
    // allow environment bump, 11 to 13 plain bump only, and 10 neither; the caustic and the
    // texture quality do not depend on it.
    int pixelShader;
    bool caustic, disableBump, disableEnvBump, highQualityTextures;
  } cases[] = {
      // A value stored as a string or float reads as 0.
      {"quality 0: simple mode", 0, nullptr, 20, false, true, true, false},
      {"quality 1 is still simple", 1, nullptr, 20, false, true, true, false},
      {"quality 2 on ps 2.0: everything", 2, nullptr, 20, true, false, false, true},
      {"quality 4 on ps 1.4", 4, nullptr, 14, true, false, false, true},
      {"quality 2 on ps 1.3: no environment bump", 2, nullptr, 13, true, false, true, true},
      {"ps 1.1 keeps bump maps", 4, nullptr, 11, true, false, true, true},
      {"ps 1.0 forces simple mode", 4, nullptr, 10, true, true, true, true},
      {"benchmark switches replace the quality", 0, &allOn, 20, true, false, false, true},
      {"benchmark bump off takes environment bump with it", 4, &bumpOff, 20, true, true, true, true},
      {"benchmark on ps 1.0 is still simple", 4, &allOn, 10, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const product::QualityFlags flags = product::ChooseQualityFlags(c.quality, c.benchmark, c.pixelShader);
    EXPECT_EQ(flags.enableCaustic, c.caustic);
    EXPECT_EQ(flags.disableBump, c.disableBump);
    EXPECT_EQ(flags.disableEnvBump, c.disableEnvBump);
    EXPECT_EQ(flags.highQualityTextures, c.highQualityTextures);
  }
}

TEST(QualityFlagsTest, PixelShaderVersionsAsOneNumberAndTheBenchmarkOptions) {
  EXPECT_EQ(product::PixelShaderNumber(D3DPS_VERSION(1, 1)), 11);
  EXPECT_EQ(product::PixelShaderNumber(D3DPS_VERSION(1, 4)), 14);
  EXPECT_EQ(product::PixelShaderNumber(D3DPS_VERSION(2, 0)), 20);
  // A zero version has to rank below every real one, so that comparisons such as "at least 14"
  // turn the effects off.
  EXPECT_EQ(product::PixelShaderNumber(0), 0);

  CBenchroveController controller;
  CQuillomer::AppendBenchroveOptions(&controller);
  EXPECT_EQ(controller.m_FrameLimit, 1000u);
  // Fatal on purpose: the loop below indexes three records, and a shorter list would be read past
  // its end.
  ASSERT_EQ(controller.Options().size(), 3u);
  const struct {
    const char* name;
    bool value;
    const char* parent;
  } expected[] = {{"EnableCaustic", true, nullptr}, {"DisableBump", false, nullptr}, {"DisableEnvBump", false, "DisableBump"}};
  for (size_t i = 0; i < 3; ++i) {
    const brOptionRecord& record = controller.Options()[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(record.name, expected[i].name);
    EXPECT_EQ(record.type, BR_TYPE_BOOL);
    // Nothing has set an option yet, so this reads the default that was registered with it.
    EXPECT_EQ(controller.GetOptionBool(expected[i].name), expected[i].value);
    if (expected[i].parent) {
      // Offered only while its parent is off.
      EXPECT_STREQ(record.dependency.parent, expected[i].parent);
      EXPECT_EQ(record.dependency.condition, 1);
      EXPECT_EQ(record.dependency.comparison.boolean, 0);
      EXPECT_EQ(record.dependency.comparisonType, BR_TYPE_BOOL);
    } else {
      // Null and an empty string both count as no parent; null is tested first because the second
      // test dereferences the pointer.
      EXPECT_TRUE(record.dependency.parent == nullptr || *record.dependency.parent == 0);
    }
  }
}

// A name must contain the whole prefix, and anything may follow it. "CausticScale" therefore joins
// the caustic group without a dot, while "Sounds.ClockSoun", one letter short, joins none.
TEST(TuningGroupTest, TheFirstMatchingPrefixDecides) {
  using product::TuningGroup;
  const struct {
    const char* name;
    TuningGroup group;
  } cases[] = {
      {"Debug.DrawLabels", TuningGroup::kDebug},
      {"Debug", TuningGroup::kDebug},
      {"Debu", TuningGroup::kNone},
      {"debug.DrawLabels", TuningGroup::kNone},  // case-sensitive
      {"Water.Enable", TuningGroup::kWater},
      {"Water.LowQuality.Viscosity", TuningGroup::kWater},
      {"WaterLevel", TuningGroup::kWater},
      {"Caustic", TuningGroup::kCaustic},
      {"CausticScale", TuningGroup::kCaustic},
      {"RotationModifier.Snail_bone_us_lt01.Seed", TuningGroup::kRotation},
      {"RotationModifier", TuningGroup::kNone},  // the dot belongs to the prefix
      {"Leaves.temp.freq", TuningGroup::kLeaves},
      {"Sounds.ClockSoundMinDist", TuningGroup::kClockSound},
      {"Sounds.ClockSoun", TuningGroup::kNone},
      {"Sounds.Ambient", TuningGroup::kNone},
      {"Ambient.r", TuningGroup::kNone},
      {"", TuningGroup::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(product::ClassifyTuningName(c.name), c.group) << c.name;
}

// Values outside 0 to 1 are held at the ends instead of wrapping. 0.5 x 255 is 127.5 and must give
// 128, where plain truncation would give 127. The scene test's ambient colour 0xFFFF8000 depends
// on the same results for 1.2, 0.5 and -0.1.
TEST(AmbientColourTest, ChannelsBecomeBytes) {
  const struct {
    float channel;
    unsigned byte;
  } cases[] = {{1.2f, 255}, {1.0f, 255}, {-0.1f, 0}, {0.0f, 0}, {0.5f, 128}, {0.33f, 84}, {0.51f, 130}, {0.440001f, 112}};
  for (const auto& c : cases) EXPECT_EQ(product::ColourByte(c.channel), c.byte) << c.channel;
}

}  // namespace
