// The clock's hands: their shapes (at rest, pointing to 12, the pivot at the
// origin) and where they ride above the dial. The scene extrudes their
// outlines; the preview picture draws the same shapes.
#pragma once

#include <utility>
#include <vector>

namespace scenegen {

struct HandShape {
  float y0, y1;  // from the tail to the tip, along +y
  float boss;    // radius of the round boss about the pivot
  float (*halfWidth)(float y);
};

HandShape HourHand();
HandShape MinuteHand();
HandShape SecondHand();
HandShape SmallHand();  // the date's and the weekday's

// Half the hand's width at y, the boss included; 0 beyond its ends.
float HandHalfWidth(const HandShape& hand, float y);
// True when the point (in the hand's own frame) lies on the hand.
inline bool HandCovers(const HandShape& hand, float x, float y) {
  return x * x < HandHalfWidth(hand, y) * HandHalfWidth(hand, y);
}
// The closed outline (counter-clockwise) that the scene extrudes.
std::vector<std::pair<float, float>> HandOutline(const HandShape& hand);

// Heights of the hands' undersides above the dial, and their thickness.
constexpr float kHourHandLift = 2.5f, kMinuteHandLift = 5.5f, kSecondHandLift = 8.5f;
constexpr float kHandThickness = 1.8f;
constexpr float kSmallHandLift = 1.0f, kSmallHandThickness = 1.2f;

}  // namespace scenegen
