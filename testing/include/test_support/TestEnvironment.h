// The variables every test program sets for itself as it loads
// (testing/TestEnvironment.cpp), whoever runs it: scripts/test, ctest in the
// build folder, or a person running one program by hand.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct TestVariable {
  const char* name;
  std::string value;
  bool keepsAValueGiven;  // one set before the program starts stays
};
std::vector<TestVariable> TestEnvironment();

}  // namespace test_support
