// The comparison of a full-scene screenshot with its reference picture, kept
// apart from the shots so that a test without a display can show what it
// rejects. Both pictures are compared in blocks of 8 x 8 pixels (each its
// mean colour), the blocks in tiles of 4 x 4 blocks: the brightness as a
// whole (never evened out), the worst tile, and the fine detail the picture
// keeps of the reference's. The shots hold everything that moves except the
// clock's second hand; where a shot shows the dial, the second hand's sweep
// is left out, and a close view of the dial is probed for the hands of the
// set time and the moon disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shot_comparison {

// Rows of 0x00RRGGBB from the top.
struct Picture {
  unsigned width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// A 24-bit BMP; false for any other file.
bool ReadBmp24(const std::string& path, Picture& picture);
void WriteBmp24(const std::string& path, const Picture& picture);

// The picture in blocks of kBlock x kBlock pixels, each their mean colour
// (a part block at the right or bottom edge is left out).
constexpr unsigned kBlock = 8;
Picture Blocks(const Picture& pixels);

// Tiles of kTile x kTile blocks (32 x 32 pixels).
constexpr unsigned kTile = 4;

// A block of the blued-steel hands or of the moon disk's night sky: blue
// well above red and green.
bool IsHandBlue(uint32_t colour);

// ---------------------------------------------------------------------------
// The dial as a camera shows it

struct Point {
  double x, y;
};

// Where one camera shows the dial, in pixels of a 1280 x 1024 screenshot:
// the dots at 12, 3, 6 and 9 o'clock, which fix the dial's plane in the
// picture (radius 1 is their circle), and the hub of the hands, which stand
// above that plane and so lie a little off it.
struct DialView {
  Point dots[4];
  Point hub;
};

// A place on the dial's plane and on the hands' plane: clockwise degrees
// from 12 o'clock, radius in the dots' radii.
Point OnDial(const DialView& view, double degrees, double radius);
Point OnHands(const DialView& view, double degrees, double radius);
// The other way: where on the hands' plane a pixel lies.
void FromHands(const DialView& view, Point pixel, double& degrees, double& radius);

// Blocks left out of a comparison: nonzero where left out.
using Mask = std::vector<uint8_t>;

// The blocks the second hand (its tip, its counterweight, its shadow) can
// cover while it sweeps from `fromSeconds` to `toSeconds` of a minute.
Mask SecondHandMask(const DialView& view, unsigned blocksWide, unsigned blocksHigh, double fromSeconds,
                    double toSeconds);

// The set time's hands and the moon disk in a close view of the dial: the
// share of probes along the hour hand's and the minute hand's lines that
// fall on hand-blue blocks, and in the moon's window the shares of night
// sky (blue) and of moon (gold) blocks, and the share of the moon's blocks
// on the window's left half (from the viewer), where the disk stands for
// 26 May 2026.
struct ClockFigures {
  double hourHand = 0, minuteHand = 0;
  double moonNight = 0, moonGold = 0, moonGoldOnTheLeft = 0;
};
// `localTime` as "YYYY-MM-DD HH:MM:SS".
ClockFigures ProbeClock(const Picture& blocks, const DialView& view, const Mask& mask, const char* localTime);
std::string Describe(const ClockFigures& figures);
// Whether a pixel lies in the band of the moon's window that ProbeClock
// looks at.
bool InMoonWindow(const DialView& view, Point pixel);
// Each figure's least value and its cause: see the definition.
bool ShowsTheTime(const ClockFigures& figures);

// ---------------------------------------------------------------------------
// The comparison

// How a picture in blocks differs from its reference of the same size,
// blocks a mask leaves out not counted.
struct Figures {
  // The mean brightness (mean of the three channels) of the picture's
  // blocks less the reference's, in levels of 255.
  double brightness = 0;
  // Per tile, the mean over its blocks of the largest channel difference;
  // the largest such tile and where it lies (in tiles).
  double worstTile = 0;
  unsigned worstTileX = 0, worstTileY = 0;
  // The picture's detail energy (the differences between neighbouring
  // blocks, summed) over the reference's.
  double detail = 1;
};
Figures Compare(const Picture& blocks, const Picture& reference, const Mask* mask = nullptr);
std::string Describe(const Figures& figures);

// What a picture may differ by and still show what its reference shows.
struct Limits {
  double brightness;  // either way
  double worstTile;
  double leastDetail, mostDetail;
};
// For shots where everything but the second hand stands still: see the
// definition for each figure's cause.
extern const Limits kHeldShotLimits;
bool Passes(const Figures& figures, const Limits& limits);

// The tiles' differences as a grey picture (4 levels a step), masked
// blocks not counted, for people to look at when a comparison fails.
Picture TileDifferences(const Picture& blocks, const Picture& reference, const Mask* mask = nullptr);

// ---------------------------------------------------------------------------
// The shots

// The local time the shots set: the second hand then sweeps over the top of
// the dial, between the hour and the minute hand, clear of the moon and the
// small dials.
constexpr const char* kShotTime = "2026-05-26 10:09:50";
// The latest scene time (seconds after the clock started) a shot may be
// taken at for its second hand to lie inside the mask: 16 s sweeps the hand
// to 36 degrees past 12, short of the minute hand.
constexpr double kLatestShotSeconds = 16.0;

// A held shot of the full scene at a graphics quality: the camera (in name
// order), the dial as it shows it (none where it shows no dial), and
// whether it shows the dial close enough to probe the hands and the moon.
struct SceneShot {
  const char* name;
  int quality;
  int camera;
  const DialView* dial;
  bool closeUp;
};
extern const SceneShot kSceneShots[8];

// The second hand's mask of a shot (all blocks kept where it shows no dial).
Mask ShotMask(const SceneShot& shot, unsigned blocksWide, unsigned blocksHigh);

}  // namespace shot_comparison
