/*
 * Drives the mouse device with synthetic SDL events and checks the state it reports. Each test
 * gets a fresh input object and a device that has neither format nor acquisition, so a test sets
 * both itself, in that order. The helpers push events that reach the device through its watch, and
 * the tests then read the result back through GetDeviceState.
 */
#include "dinput.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace {

class DirectInputMouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
    ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                 reinterpret_cast<void**>(&input), nullptr),
              DI_OK);
    ASSERT_EQ(input->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
  }
  void TearDown() override {
    // Either pointer is still null if SetUp stopped early. A count of 0 shows that the test left
    // no reference behind.
    if (mouse) {
      EXPECT_EQ(mouse->Release(), 0u);
    }
    if (input) {
      EXPECT_EQ(input->Release(), 0u);
    }
    // The device only watches events, so the pushed ones are still queued and would otherwise
    // remain for the next test.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
  }
  // SDL_PushEvent calls the event watches before it returns, so the motion is counted by the next
  // line of the test.
  static void Motion(int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    SDL_PushEvent(&e);
  }
  static void Wheel(int notches) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = notches;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    SDL_PushEvent(&e);
  }
  // The device goes by the event type; the state field is filled in to match it.
  static void Button(Uint8 button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&e);
  }
  DIMOUSESTATE State() {
    DIMOUSESTATE state{};
    EXPECT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    return state;
  }
  IDirectInput8A* input = nullptr;
  IDirectInputDevice8A* mouse = nullptr;
};

// The sums are 3 + 7 = 10 across, -4 + 1 = -3 down and 2 * 120 = 240 for the wheel. The right
// button goes down and up before the read, so it reads as released: a click between two reads
// leaves no trace.
TEST_F(DirectInputMouseTest, TheStateGivesMotionSinceTheLastReadAndTheButtonsHeld) {
  ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  Motion(3, -4);
  Motion(7, 1);
  Wheel(2);
  Button(SDL_BUTTON_LEFT, true);
  Button(SDL_BUTTON_RIGHT, true);
  Button(SDL_BUTTON_RIGHT, false);
  DIMOUSESTATE s = State();
  EXPECT_EQ(s.lX, 10);
  EXPECT_EQ(s.lY, -3);
  EXPECT_EQ(s.lZ, 240);
  EXPECT_EQ(s.rgbButtons[0], 0x80);
  EXPECT_EQ(s.rgbButtons[1], 0);

  // Read again: the motion was taken, the held button is still held.
  s = State();
  EXPECT_EQ(s.lX, 0);
  EXPECT_EQ(s.lY, 0);
  EXPECT_EQ(s.lZ, 0);
  EXPECT_EQ(s.rgbButtons[0], 0x80);
  Button(SDL_BUTTON_LEFT, false);
  EXPECT_EQ(State().rgbButtons[0], 0);
}

TEST_F(DirectInputMouseTest, MotionCountsOnlyWhileAcquired) {
  DIMOUSESTATE s{};
  EXPECT_EQ(mouse->Acquire(), DIERR_INVALIDPARAM);  // no data format yet
  ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
  EXPECT_EQ(mouse->GetDeviceState(sizeof(s), &s), DIERR_NOTACQUIRED);
  // Pushed before Acquire, when no watch is installed, so it must not show up in the first read.
  Motion(5, 5);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  EXPECT_EQ(State().lX, 0);
  ASSERT_EQ(mouse->Unacquire(), DI_OK);
  // The same after Unacquire: the second Acquire must start again from zero.
  Motion(5, 5);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  EXPECT_EQ(State().lX, 0);
}

TEST_F(DirectInputMouseTest, WhatTheLayerDoesNotOfferIsRefused) {
  DIMOUSESTATE s{};
  ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  EXPECT_EQ(mouse->GetDeviceState(20, &s), DIERR_INVALIDPARAM);  // DIMOUSESTATE2
  EXPECT_EQ(mouse->GetDeviceState(sizeof(s), nullptr), DIERR_INVALIDPARAM);
  // Starts as a non-null dummy so that the null check below proves CreateDevice cleared it on
  // failure.
  IDirectInputDevice8A* keyboard = reinterpret_cast<IDirectInputDevice8A*>(1);
  EXPECT_EQ(input->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DIERR_DEVICENOTREG);
  EXPECT_EQ(keyboard, nullptr);
  void* other = nullptr;
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8A, &other, nullptr), DIERR_OLDDIRECTINPUTVERSION);
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IUnknown, &other, nullptr), DIERR_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

}  // namespace
