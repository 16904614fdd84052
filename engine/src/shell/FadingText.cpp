/*
 * Keeps a shared list of timed text lines and draws them with a shadow while they fade in and out.
 * Add stamps each line with a start time on the list's own timer, and Draw works out age and
 * opacity from it, so shifting the start times moves lines along their fade.
 */
#include "shell/FadingText.h"

#include <algorithm>

CFadingTextList* CFadingTextList::Instance() {
  static CFadingTextList* list = new CFadingTextList(GetGlobalTimer());
  return list;
}

CFadingTextList::CFadingTextList(CTimer* source) : m_Timer(source, 1.0f, 0.0f) {}

void CFadingTextList::Add(float scale, float delay, float duration, const std::string& text, float x, float y,
                          float r, float g, float b, float a) {
  m_Texts.push_back(FadingText{text, m_Timer.GetTime() + delay, duration, x, y, r, g, b, a, scale, 0});
}

// A negative delta makes the lines older; ShowHelp uses this to send them into their fade-out
// early.
void CFadingTextList::ShiftStartTimes(float delta) {
  for (FadingText& text : m_Texts) text.startTime += delta;
}

void CFadingTextList::SetStartTime(size_t index, float time) {
  if (index < m_Texts.size()) m_Texts[index].startTime = time;
}

float CFadingTextList::GetStartTime(size_t index) const {
  return index < m_Texts.size() ? m_Texts[index].startTime : 0.0f;
}

void CFadingTextList::Draw(TuningControl::CTextSink& layer) {
  const float now = m_Timer.GetTime();
  // Lines still waiting for their delay have a negative age and stay in the list.
  m_Texts.erase(std::remove_if(m_Texts.begin(), m_Texts.end(),
                               [now](const FadingText& text) { return text.duration < now - text.startTime; }),
                m_Texts.end());
  for (FadingText& text : m_Texts) {
    const float t = now - text.startTime;
    if (t <= 0.0f || text.duration <= t) continue;
    float alpha = text.a;
    if (m_fFadeInTime > t) alpha = t / m_fFadeInTime * text.a;
    // Multiplies the fade-in result, so short lines can do both: 0.5 s before the end of a 1 s
    // fade-out, alpha is halved.
    if (text.duration - m_fFadeOutTime < t) alpha = (text.duration - t) / m_fFadeOutTime * alpha;
    text.currentAlpha = int(alpha * 255.0f);
    const float shadow[4] = {0.0f, 0.0f, 0.0f, alpha};
    const float shadowPos[2] = {text.x, text.y};
    layer.AddText(text.text.c_str(), shadowPos, shadow, text.scale);
    const float colour[4] = {text.r, text.g, text.b, alpha};
    const float pos[2] = {text.x - m_ShadowX, text.y - m_ShadowY};
    layer.AddText(text.text.c_str(), pos, colour, text.scale);
  }
}
