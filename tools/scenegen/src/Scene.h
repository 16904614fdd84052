// Assembles the clock scene: every image, material, mesh, camera, light and
// the environment record, into one scene package.
#pragma once

#include <string>
#include <vector>

#include "packagewriter/PackageWriter.h"

namespace scenegen {

struct SceneOutput {
  FileStorage::CPackageWriter package;
  // Loose files beside the package (built-in resources of their own).
  std::vector<uint8_t> environmentDds, specularDds, greyBmp;
  // Set before building: every image is also kept as a PNG to look at
  // (name with ".png" appended, bytes).
  bool wantPreviews = false;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> previews;
  std::string error;  // empty when everything was written
};

// fontDir holds the DejaVu faces that Debian installs.
bool BuildScene(const std::string& fontDir, SceneOutput& out);

}  // namespace scenegen
