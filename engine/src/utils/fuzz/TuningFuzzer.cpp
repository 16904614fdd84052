// libFuzzer entry: the tuning control file and the editor over it. The input
// is control-file text and, after its last line feed, bytes that stand for
// editor key presses (virtual-key codes). Whatever the file holds, the editor
// draws, and a saved file loads back to the same values.
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/TuningControl.h"

namespace {
class NullSink : public TuningControl::CTextSink {
 public:
  int AddText(const char* text, const float pos[2], const float*, float) override {
    if (!std::isfinite(pos[0]) || !std::isfinite(pos[1])) abort();
    return int(strlen(text)) * 8;
  }
  int GetLineHeight() override { return 16; }
  void DrawRect(int, int, int, int, const float*) override {}
};

// What a value becomes in the file: the float range holds every number.
float AsSaved(float value) {
  if (std::isnan(value)) return 0.0f;
  if (std::isinf(value)) return std::copysign(FLT_MAX, value);
  return value;
}

bool IsPlainName(const std::string& name) {
  for (char c : name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return !name.empty();
}

// Every leaf whose name reads back must come back with the same values.
void CompareLeaves(const TuningControl::CBranch& branch, const std::string& path, TuningControl::CControl& reloaded) {
  for (const auto& child : branch.GetBranches()) {
    if (!IsPlainName(child.GetName())) continue;
    CompareLeaves(child, path.empty() ? child.GetName() : path + "." + child.GetName(), reloaded);
  }
  for (const auto& leaf : branch.GetLeaves()) {
    if (!IsPlainName(leaf.GetName())) continue;
    const std::string name = path.empty() ? leaf.GetName() : path + "." + leaf.GetName();
    const TuningControl::CLeaf* back = reloaded.FindLeaf(name);
    if (!back || back->PeekValues().size() != leaf.PeekValues().size()) abort();
    for (size_t i = 0; i < leaf.PeekValues().size(); ++i)
      if (back->PeekValues()[i].Get() != AsSaved(leaf.PeekValues()[i].Get())) abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t lastLine = input.rfind('\n');
  const std::string text = lastLine == std::string::npos ? input : input.substr(0, lastLine + 1);
  const std::string keys = lastLine == std::string::npos ? std::string() : input.substr(lastLine + 1);

  TuningControl::CControl control;
  control.LoadText(text.data(), text.size(), "fuzz");
  for (unsigned char key : keys) control.OnKey(key);
  NullSink sink;
  control.Draw(sink, control.ReadDrawStyle(1.0f));

  // A save ends with fsync: in memory (/dev/shm, where there is one) that
  // costs nothing, on a disk it costs the fuzzer most of its runs.
  static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/quillomer-tuning-fuzz-" + std::to_string(getpid()) + ".txt";
  if (!control.SaveValues(path)) return 0;
  TuningControl::CControl reloaded;
  reloaded.LoadFile(path);
  CompareLeaves(control.GetRoot(), std::string(), reloaded);
  return 0;
}
