// Files as the tests read them back.
#pragma once

#include <string>

namespace test_support {

// The file's whole content, byte for byte; "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace test_support
