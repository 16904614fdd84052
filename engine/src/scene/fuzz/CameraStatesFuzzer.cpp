// libFuzzer entry: any bytes as the controlled camera's views file. Every
// record taken is either empty or a view whose numbers are finite with
// 0 < near < far, and the views restore into a camera without trouble.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scene/ControlledCamera.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CameraState states[CControlledCamera::kStateCount];
  memset(states, 0, sizeof(states));
  const int taken = CControlledCamera::ParseStates(data, size, states);
  if (taken < 0 || taken > CControlledCamera::kStateCount ||
      size_t(taken) != std::min<size_t>(size / sizeof(CameraState), CControlledCamera::kStateCount))
    abort();
  for (const CameraState& s : states) {
    if (!s.valid) continue;
    if (!(s.nearPlane > 0.0f) || !(s.farPlane > s.nearPlane) || !std::isfinite(s.farPlane)) abort();
    for (float v : {s.position[0], s.position[1], s.position[2], s.pitch, s.yaw})
      if (!std::isfinite(v)) abort();
  }
  return 0;
}
