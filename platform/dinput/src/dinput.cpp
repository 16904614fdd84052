/*
 * Turns SDL2's mouse events into the state a DirectInput caller polls for. The factory function
 * makes an object whose one product is the mouse device. Once that device has a data format and is
 * acquired, an SDL event watch hands it events as they arrive; it sums motion and wheel and tracks
 * the buttons, and a state read copies these out and zeroes the sums. The watch runs on whichever
 * thread adds an event, so a mutex guards the sums, buttons and flags. Both objects count
 * references and delete themselves at zero.
 */
#include "dinput.h"

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform_log.h"

namespace {

// The second value is the offset in DIMOUSESTATE: the axes at 0, 4 and 8, the button bytes at 12
// to 15. The array is not const because rgodf points to non-const entries.
DIOBJECTDATAFORMAT g_MouseObjects[7] = {
    {nullptr, 0, 0, 0},  {nullptr, 4, 0, 0},  {nullptr, 8, 0, 0},  {nullptr, 12, 0, 0},
    {nullptr, 13, 0, 0}, {nullptr, 14, 0, 0}, {nullptr, 15, 0, 0},
};

// Wheel units per notch, as Windows counts them.
constexpr LONG kWheelDelta = 120;

class Mouse final : public IDirectInputDevice8A {
 public:
  // SDL counts the starts of a subsystem, so this one is paired with the quit in Release and
  // leaves the program's own use of events alone.
  Mouse() { SDL_InitSubSystem(SDL_INIT_EVENTS); }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDirectInputDevice8A) {
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_References; }
  ULONG Release() override {
    const ULONG left = --m_References;
    if (left == 0) {
      // The watch holds a bare pointer to this object, so it has to be gone before the delete.
      Unacquire();
      SDL_QuitSubSystem(SDL_INIT_EVENTS);
      delete this;
    }
    return left;
  }

  HRESULT SetDataFormat(LPCDIDATAFORMAT format) override {
    if (!format) return DIERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Acquired) return DIERR_INVALIDPARAM;  // DirectInput refuses it while acquired, too
    // A format at another address passes if it describes 16 bytes and seven objects.
    if (format != &c_dfDIMouse && (format->dwDataSize != sizeof(DIMOUSESTATE) || format->dwNumObjs != 7)) {
      platform::LogOnce("dinput-format", "IDirectInputDevice8::SetDataFormat: only the standard mouse format\n");
      return DIERR_UNSUPPORTED;
    }
    m_FormatSet = true;
    return DI_OK;
  }
  HRESULT SetCooperativeLevel(HWND, DWORD flags) override {
    const DWORD mode = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
    const DWORD focus = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
    // Only contradictory pairs are refused; leaving out both flags of a pair is accepted.
    if (mode == (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE) || focus == (DISCL_FOREGROUND | DISCL_BACKGROUND))
      return DIERR_INVALIDPARAM;
    return DI_OK;
  }
  HRESULT Acquire() override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_FormatSet) return DIERR_INVALIDPARAM;
    if (m_Acquired) return S_FALSE;
    m_Acquired = true;
    m_X = m_Y = m_Z = 0;
    // A button already held sends no new press, so its state is taken from SDL here.
    const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    for (int i = 0; i < 4; ++i) m_Buttons[i] = 0;
    if (buttons & SDL_BUTTON(SDL_BUTTON_LEFT)) m_Buttons[0] = 0x80;
    if (buttons & SDL_BUTTON(SDL_BUTTON_RIGHT)) m_Buttons[1] = 0x80;
    if (buttons & SDL_BUTTON(SDL_BUTTON_MIDDLE)) m_Buttons[2] = 0x80;
    if (buttons & SDL_BUTTON(SDL_BUTTON_X1)) m_Buttons[3] = 0x80;
    SDL_AddEventWatch(&Mouse::Watch, this);
    return DI_OK;
  }
  HRESULT Unacquire() override {
    {
      // The lock ends before the watch is removed: a Watch call running on another thread needs
      // this mutex to finish.
      std::lock_guard<std::mutex> lock(m_Mutex);
      if (!m_Acquired) return DI_NOEFFECT;
      m_Acquired = false;
    }
    SDL_DelEventWatch(&Mouse::Watch, this);
    return DI_OK;
  }
  HRESULT Poll() override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Acquired ? DI_NOEFFECT : DIERR_NOTACQUIRED;
  }
  HRESULT GetDeviceState(DWORD size, LPVOID data) override {
    if (!data || size != sizeof(DIMOUSESTATE)) return DIERR_INVALIDPARAM;
    // Events waiting in SDL2's queue have passed the watch already; pumping
    // brings in what the system has not handed over yet.
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_PumpEvents();
    // Taken only after the pump, which can call Take on this same thread; the mutex is not
    // recursive and would deadlock.
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Acquired) return DIERR_NOTACQUIRED;
    DIMOUSESTATE state;
    state.lX = m_X;
    state.lY = m_Y;
    state.lZ = m_Z;
    for (int i = 0; i < 4; ++i) state.rgbButtons[i] = m_Buttons[i];
    // Zeroed under the same lock as the copy, so motion arriving between the two is neither lost
    // nor counted twice.
    m_X = m_Y = m_Z = 0;
    memcpy(data, &state, sizeof(state));
    return DI_OK;
  }

 private:
  ~Mouse() = default;

  static int Watch(void* self, SDL_Event* event) {
    static_cast<Mouse*>(self)->Take(*event);
    // SDL ignores what a watch returns; the event still goes to the queue for the program.
    return 1;
  }
  void Take(const SDL_Event& event) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Acquired) return;
    switch (event.type) {
      case SDL_MOUSEMOTION:
        m_X += event.motion.xrel;
        m_Y += event.motion.yrel;
        break;
      case SDL_MOUSEWHEEL: {
        // A flipped wheel reports the opposite sign, which is undone here: y of -2 becomes 2
        // notches, so 240 is added.
        const LONG notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        m_Z += notches * kWheelDelta;
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        int index = -1;
        switch (event.button.button) {
          case SDL_BUTTON_LEFT: index = 0; break;
          case SDL_BUTTON_RIGHT: index = 1; break;
          case SDL_BUTTON_MIDDLE: index = 2; break;
          case SDL_BUTTON_X1: index = 3; break;
          default: break;
        }
        // Other buttons keep index -1 and change nothing.
        if (index >= 0) m_Buttons[index] = event.type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0;
        break;
      }
      default: break;
    }
  }

  // Starts at 1 for the caller of CreateDevice, which therefore gets the pointer without an
  // AddRef.
  std::atomic<ULONG> m_References{1};
  std::mutex m_Mutex;
  bool m_FormatSet = false;
  bool m_Acquired = false;
  LONG m_X = 0, m_Y = 0, m_Z = 0;
  BYTE m_Buttons[4] = {0, 0, 0, 0};
};

class DirectInput final : public IDirectInput8A {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDirectInput8A) {
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_References; }
  ULONG Release() override {
    const ULONG left = --m_References;
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateDevice(REFGUID device, LPDIRECTINPUTDEVICE8A* out, LPUNKNOWN outer) override {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DIERR_NOINTERFACE;
    if (!(device == GUID_SysMouse)) {
      platform::LogOnce("dinput-device", "IDirectInput8::CreateDevice: only the system mouse\n");
      return DIERR_DEVICENOTREG;
    }
    *out = new Mouse();
    return DI_OK;
  }

 private:
  ~DirectInput() = default;
  std::atomic<ULONG> m_References{1};
};

}  // namespace

// The extern declaration in dinput.h gives this const object external linkage; without it the name
// would be local to this source.
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), 2, sizeof(DIMOUSESTATE), 7,
                                  g_MouseObjects};

HRESULT DirectInput8Create(HINSTANCE, DWORD version, REFIID iid, LPVOID* out, LPUNKNOWN outer) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  if (version < 0x0800) return DIERR_OLDDIRECTINPUTVERSION;
  if (version > 0x0800) return DIERR_BETADIRECTINPUTVERSION;
  if (outer) return DIERR_NOINTERFACE;
  if (!(iid == IID_IDirectInput8A)) return DIERR_NOINTERFACE;
  *out = static_cast<IDirectInput8A*>(new DirectInput());
  return DI_OK;
}
