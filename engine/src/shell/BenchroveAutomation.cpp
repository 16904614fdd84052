// The engine's benchmark automation: the plug-in client, the process-wide
// controller and the registration behind the command line's modes.
#include "benchrove/Benchrove.h"
#include "benchrove/BenchroveController.h"
#include "shell/BenchroveRegistration.h"
#include "shell/CommandLine.h"

namespace {
// Keeps no state of its own: option calls go to the process-wide controller, the rest to the
// client functions or the registration code.
class CBenchroveAutomation : public CBenchmarkAutomation {
 public:
  int RegisterApplication() override { return RegisterBenchroveApplication(); }
  int UnregisterApplication() override { return UnregisterBenchroveApplication(); }
  void DeclareOptions() override { CBenchroveController::Instance()->DeclareOptions(); }
  int Init(const std::string& initString) override {
    brClientVersion version;
    return brInit(initString.c_str(), &version);
  }
  int NextCommand(std::string& benchmarkName) override {
    brCommandRecord command;
    brInitCommandRecord(&command);
    const int code = brNextCommand(&command);
    // The name is copied into the caller's string, and only for a run command that carries one;
    // with any other code the string keeps its former content, so callers must look at the code
    // first.
    if (code == BR_COMMAND_RUN_BENCHMARK && command.benchmarkName) benchmarkName = command.benchmarkName;
    return code;
  }
  void DeclareAllOptions() override { CBenchroveController::Instance()->DeclareAllOptions(); }
  void ReportOptionValues() override { CBenchroveController::Instance()->ReportOptionValues(); }
  void ReceiveOptionValues() override { CBenchroveController::Instance()->ReceiveOptionValues(); }
  void DeclareBenchmark(const char* name) override { brDeclareBenchmark(name); }
};
}  // namespace

CBenchmarkAutomation& BenchmarkAutomation() {
  // Built on the first call and shared by all later ones until the program exits.
  static CBenchroveAutomation automation;
  return automation;
}
