// The program's log as the tests read it.
#pragma once

#include <string>

namespace test_support {

// The text without the time stamp ("hh:mm:ss:mmmm - ") that the log puts at
// the start of each line.
std::string WithoutLogStamps(const std::string& text);

// What a log must not hold, where the text first holds it: a byte that is
// not UTF-8, a control character other than the tab and the line feed (C0,
// DEL, C1), or a bidi formatting character; empty when it holds none. Read
// apart from the programs' own escape, so that it judges that escape.
std::string UnsafeLogText(const std::string& text);

}  // namespace test_support
