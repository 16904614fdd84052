// Helpers shared by the motion tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "d3dx8math.h"
#include "utils/Log.h"

inline void ExpectNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected, float tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// What the log received since construction.
class LogMark {
 public:
  LogMark() : m_Start(g_Log.GetText().size()) {}
  std::string Text() const { return g_Log.GetText().substr(m_Start); }

 private:
  size_t m_Start;
};
