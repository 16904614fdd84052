// The command-line splitter and the dispatcher over any text: every token
// lies inside the copy and ends there, and a dispatch with a benchmark loop
// that ends at once runs at most one screensaver.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "d3dapp/Benchmark.h"
#include "shell/CommandLine.h"

namespace {
// A plug-in that cannot be loaded: the fuzzer must neither load libraries
// nor write registrations named by its input.
class UnloadableAutomation : public CBenchmarkAutomation {
 public:
  int RegisterApplication() override { return 0; }
  int UnregisterApplication() override { return 0; }
  void DeclareOptions() override {}
  int Init(const std::string&) override { return 0; }
  int NextCommand(std::string&) override { return 0; }
  void DeclareAllOptions() override {}
  void ReportOptionValues() override {}
  void ReceiveOptionValues() override {}
  void DeclareBenchmark(const char*) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CommandLineArgs arguments(text.c_str());
  for (const char* token : arguments.Tokens())
    if (strlen(token) > text.size()) abort();
  CBenchroveController controller;
  int runs = 0;
  UnloadableAutomation automation;
  DispatchCommandLine(arguments, &controller, automation, [&runs] { return ++runs; });
  if (runs > 1) abort();
  return 0;
}
