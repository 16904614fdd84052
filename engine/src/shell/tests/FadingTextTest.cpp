#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/FadingText.h"

namespace {
// A clock the test sets.
class ManualTimer : public CTimer {
 public:
  float GetTime() override { return float(m_Time); }
  double GetPreciseTime() override { return m_Time; }
  double m_Time = 100.0;
};

class RecordingSink : public TuningControl::CTextSink {
 public:
  int AddText(const char* text, const float pos[2], const float colour[4], float scale) override {
    m_Items.push_back({text, pos[0], pos[1], colour[3]});
    return 0;
  }
  int GetLineHeight() override { return 15; }
  void DrawRect(int, int, int, int, const float[4]) override {}
  struct Item {
    std::string text;
    float x, y, alpha;
  };
  std::vector<Item> m_Items;
};
}  // namespace

// A text added with delay 0.1 and duration 7 is invisible for 0.1 s, fades
// in over 0.25 s, stays, fades out over its last 0.25 s and leaves the list.
TEST(FadingTextTest, ATextFadesInStaysFadesOutAndLeaves) {
  ManualTimer clock;
  CFadingTextList list(&clock);
  list.Add(1.0f, 0.1f, 7.0f, "F1", 37.0f, 100.0f, 0.3f, 0.8f, 0.4f, 1.0f);
  list.SetShadowOffset(1.0f, 2.0f);
  const struct {
    double after;
    int drawn;   // texts queued (shadow and text)
    float alpha;
    size_t left;  // texts in the list after the draw
  } steps[] = {{0.05, 0, 0.0f, 1},  {0.1, 0, 0.0f, 1},   {0.225, 2, 0.5f, 1}, {0.35, 2, 1.0f, 1},
               {3.0, 2, 1.0f, 1},   {6.975, 2, 0.5f, 1}, {7.1, 0, 0.0f, 1},   {7.2, 0, 0.0f, 0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.after);
    clock.m_Time = 100.0 + s.after;
    RecordingSink sink;
    list.Draw(sink);
    ASSERT_EQ(int(sink.m_Items.size()), s.drawn);
    EXPECT_EQ(list.Count(), s.left);
    if (s.drawn == 0) continue;
    EXPECT_NEAR(sink.m_Items[0].alpha, s.alpha, 1e-3f);
    // The shadow at the text's place, the text up-left of it.
    EXPECT_FLOAT_EQ(sink.m_Items[0].x, 37.0f);
    EXPECT_FLOAT_EQ(sink.m_Items[1].x, 36.0f);
    EXPECT_FLOAT_EQ(sink.m_Items[1].y, 98.0f);
    EXPECT_EQ(list.GetFirstAlpha(), int(s.alpha * 255.0f));
  }
  EXPECT_EQ(list.GetFirstAlpha(), 0);
  EXPECT_FLOAT_EQ(list.GetStartTime(5), 0.0f);
}
