#include "Hands.h"

#include <cmath>

namespace scenegen {
namespace {
constexpr int kOutlineSteps = 90;

float Bulge(float y, float centre, float width, float height) {
  const float t = (y - centre) / width;
  return std::fabs(t) < 1 ? height * std::sqrt(1 - t * t) : 0;
}

float WithBoss(const HandShape& hand, float y, float w) {
  if (std::fabs(y) < hand.boss) w = std::fmax(w, std::sqrt(hand.boss * hand.boss - y * y));
  return w;
}
}  // namespace

HandShape HourHand() {
  return {-30, 150, 10, [](float y) {
            const float shaft = y < 0 ? 4.0f : 4.5f - y * 0.01f;
            const float leaf = Bulge(y, 112, 26, 13) - Bulge(y, 112, 12, 5.5f);  // an open moon ring
            const float tip = y > 128 ? (150 - y) * 0.2f : 100.0f;
            return std::fmin(std::fmax(shaft, leaf), tip);
          }};
}
HandShape MinuteHand() {
  return {-38, 232, 8.5f, [](float y) {
            const float shaft = y < 0 ? 3.2f : 3.6f - y * 0.008f;
            const float leaf = Bulge(y, 196, 22, 8);
            const float tip = y > 210 ? (232 - y) * 0.3f : 100.0f;
            return std::fmin(std::fmax(shaft, leaf), tip);
          }};
}
HandShape SecondHand() {
  return {-62, 248, 6, [](float y) {
            const float shaft = 1.3f;
            const float weight = Bulge(y, -48, 12, 7);
            return std::fmax(shaft, weight);
          }};
}
HandShape SmallHand() {
  return {-10, 44, 4.5f, [](float y) {
            const float shaft = 1.6f;
            const float arrow = y > 30 ? (44 - y) * 0.3f : 0;
            return std::fmax(shaft, arrow);
          }};
}

float HandHalfWidth(const HandShape& hand, float y) {
  if (y < hand.y0 || y > hand.y1) return 0.0f;
  return std::fmax(WithBoss(hand, y, hand.halfWidth(y)), 0.0f);
}

std::vector<std::pair<float, float>> HandOutline(const HandShape& hand) {
  std::vector<std::pair<float, float>> right, outline;
  for (int i = 0; i <= kOutlineSteps; ++i) {
    const float y = hand.y0 + (hand.y1 - hand.y0) * i / kOutlineSteps;
    right.emplace_back(std::fmax(WithBoss(hand, y, hand.halfWidth(y)), 0.05f), y);
  }
  for (const auto& p : right) outline.push_back(p);  // up the right side
  // Down the left side.
  for (auto it = right.rbegin(); it != right.rend(); ++it) outline.emplace_back(-it->first, it->second);
  return outline;
}

}  // namespace scenegen
