#include "TestApplication.h"

namespace testing_d3d {
int64_t ManualTime::s_Microseconds = 1000000;
DWORD ManualTime::s_Milliseconds = 1000;
FakeDirect3D* TestApplication::s_pD3D = nullptr;
int TestApplication::s_ExitCode = -1;
TestApplication* TestApplication::s_pRunning = nullptr;
}  // namespace testing_d3d
