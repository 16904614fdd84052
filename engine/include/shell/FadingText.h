// Timed overlay texts: each fades in, stays, fades out and leaves the list
// by itself. The help of the F1 key shows its lines here.
#pragma once

#include <string>
#include <vector>

#include "utils/Timer.h"
#include "utils/TuningControl.h"

struct FadingText {
  std::string text;
  float startTime;  // list time at which it begins to show
  float duration;   // seconds from the start until it is gone
  float x, y;       // where the shadow goes
  float r, g, b, a;
  float scale;
  int currentAlpha;  // 0..255 at the last draw
};

class CFadingTextList {
 public:
  // The process-wide list over the global timer, built on first use.
  static CFadingTextList* Instance();

  explicit CFadingTextList(CTimer* source);

  void Add(float scale, float delay, float duration, const std::string& text, float x, float y, float r, float g,
           float b, float a);
  void SetShadowOffset(float x, float y) {
    m_ShadowX = x;
    m_ShadowY = y;
  }
  // Drops the expired texts and queues each visible one twice: in black at
  // its place, then in its colour moved up-left by the shadow offset.
  void Draw(TuningControl::CTextSink& layer);

  float GetTime() { return m_Timer.GetTime(); }
  // Moves every text's start by delta seconds (the help's dismissal).
  void ShiftStartTimes(float delta);
  void SetStartTime(size_t index, float time);
  float GetStartTime(size_t index) const;
  int GetFirstAlpha() const { return m_Texts.empty() ? 0 : m_Texts.front().currentAlpha; }
  size_t Count() const { return m_Texts.size(); }
  const std::vector<FadingText>& Texts() const { return m_Texts; }

  float m_fFadeInTime = 0.25f;
  float m_fFadeOutTime = 0.25f;

 private:
  float m_ShadowX = 0.8f, m_ShadowY = 0.9f;
  CLocalTimer m_Timer;
  std::vector<FadingText> m_Texts;
};
