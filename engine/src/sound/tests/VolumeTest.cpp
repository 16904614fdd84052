// The volume scale and the speaker configuration texts.
#include <gtest/gtest.h>

#include "sound/SoundObject.h"

namespace {

TEST(VolumeTest, PercentToMillibelsAndBack) {
  const struct {
    int volume;
    int millibels;
  } cases[] = {{0, -10000}, {1, -10000}, {10, -5000}, {25, -3010}, {50, -1505}, {75, -625}, {100, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(VolumeToMillibels(c.volume), c.millibels) << c.volume;
    EXPECT_EQ(VolumeFromMillibels(c.millibels), c.volume == 1 ? 0 : c.volume) << c.millibels;
  }
}

TEST(VolumeTest, SpeakerConfigurationTexts) {
  const struct {
    DWORD config;
    const char* text;
  } cases[] = {
      {DSSPEAKER_HEADPHONE, "The audio is played through headphones."},
      {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_NARROW),
       "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 10 degrees."},
      {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 7), "The audio is played through stereo speakers.\n"},
      {DSSPEAKER_7POINT1,
       "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer."},
      {9, "unknown speaker config"},
  };
  for (const auto& c : cases) EXPECT_EQ(SpeakerConfigText(c.config), c.text);
  EXPECT_EQ(GetSoundDeviceSpeakerConfig(), "unknown speaker config") << "no device";
}

}  // namespace
