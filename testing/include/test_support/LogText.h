// The program's log as the tests read it.
#pragma once

#include <string>

namespace test_support {

// The text without the time stamp ("hh:mm:ss:mmmm - ") that the log puts at
// the start of each line.
std::string WithoutLogStamps(const std::string& text);

}  // namespace test_support
