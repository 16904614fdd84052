// Test support: an application's message loop driven by what the
// application did, not by the clock. A script is a list of steps, each
// waiting for something the application does (its first frame begun, three
// frames shown at a new size) and then acting as a person or a host would
// (a key, a resize). Before each pass of the loop that may draw a frame the
// next step is asked whether it is due, and acts there, between frames.
//
// A run has a bound of its own, counted in frames drawn, not in seconds: a
// step that is not due within kFramesAStepWaits frames after the one before
// it, or a run that goes on drawing that long after its last step, is ended
// by the script, and Failure() names what it waited for. A machine that is
// slow only draws those frames later.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "windows.h"

namespace testing_d3d {

class RunScript {
 public:
  // Frames a step waits for what it needs: the steps in these tests need
  // a few frames (a resize reaches the program within a few tenths of a
  // second of its own time), the bound only ends a run that went wrong.
  static constexpr DWORD kFramesAStepWaits = 2000;

  // Adds a step: once `due` holds, `act` runs. `waitsFor` names it in
  // Failure().
  void Then(std::string waitsFor, std::function<bool()> due, std::function<void()> act) {
    m_Steps.push_back({std::move(waitsFor), std::move(due), std::move(act)});
  }

  // Before a pass of the loop, with the frames drawn so far: runs the next
  // step if it is due. False once the run has waited past its bound and
  // must end.
  bool Pass(DWORD framesDrawn) {
    if (m_bGaveUp) return false;
    if (!m_bStarted) {
      m_bStarted = true;
      m_FramesAtLastStep = framesDrawn;
    }
    if (m_Next < m_Steps.size() && m_Steps[m_Next].due()) {
      m_FramesAtLastStep = framesDrawn;
      m_Steps[m_Next++].act();
      return true;
    }
    if (framesDrawn - m_FramesAtLastStep < kFramesAStepWaits) return true;
    m_bGaveUp = true;
    m_FramesWhenGivenUp = framesDrawn;
    return false;
  }

  // "" when every step ran and the run ended on its own; otherwise what it
  // waited for when it ended.
  std::string Failure() const {
    const std::string what = m_Next < m_Steps.size() ? m_Steps[m_Next].waitsFor
                             : m_Steps.empty()       ? "the run's end"
                                                     : "the run's end after: " + m_Steps.back().waitsFor;
    if (m_bGaveUp)
      return "the run was ended after " + std::to_string(m_FramesWhenGivenUp - m_FramesAtLastStep) +
             " frames waiting for " + what;
    if (m_Next < m_Steps.size()) return "the run ended while it waited for " + what;
    return "";
  }

 private:
  struct Step {
    std::string waitsFor;
    std::function<bool()> due;
    std::function<void()> act;
  };
  std::vector<Step> m_Steps;
  size_t m_Next = 0;
  bool m_bStarted = false, m_bGaveUp = false;
  DWORD m_FramesAtLastStep = 0, m_FramesWhenGivenUp = 0;
};

// An application whose loop runs its script (m_Script) between frames, and
// ends when the script gives up, as a failed frame ends it.
template <class Application>
class Scripted : public Application {
 public:
  using Application::Application;

  bool ShouldRenderFrame() override {
    if (!m_Script.Pass(this->m_dwRenderedFrames)) {
      if (this->m_bActive) {
        this->m_bActive = FALSE;
        PostMessageA(this->m_hWnd, WM_CLOSE, 0, 0);
      }
      return false;
    }
    return Application::ShouldRenderFrame();
  }

  RunScript m_Script;
};

}  // namespace testing_d3d
