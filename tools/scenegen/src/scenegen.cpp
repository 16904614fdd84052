// quillomer_scenegen: authors the clock scene at build time.
//
//   quillomer_scenegen OUTDIR FONTDIR [--preview DIR]
//
// Writes OUTDIR/quillomer.SSS (the scene package with every mesh, material,
// camera, light and image), OUTDIR/ENVIRONMENT.DDS and OUTDIR/SPECULAR.DDS
// (the cube maps the metals and the water reflect) and OUTDIR/GREY.BMP. FONTDIR
// holds the DejaVu faces. With --preview every image of the package is also
// written to DIR as a PNG to look at. Nothing is timed or random: the output
// is the same on every run.
#include <cstdio>
#include <cstring>
#include <string>

#include "Raster.h"
#include "Scene.h"

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--preview") == 0)) {
    std::fprintf(stderr, "usage: %s OUTDIR FONTDIR [--preview DIR]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  scenegen::SceneOutput scene;
  scene.wantPreviews = argc == 5;
  if (!scenegen::BuildScene(argv[2], scene)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], scene.error.c_str());
    return 1;
  }
  bool ok = scene.package.WriteFile(out + "/quillomer.SSS");
  ok = scenegen::WriteFile(out + "/ENVIRONMENT.DDS", scene.environmentDds) && ok;
  ok = scenegen::WriteFile(out + "/SPECULAR.DDS", scene.specularDds) && ok;
  ok = scenegen::WriteFile(out + "/GREY.BMP", scene.greyBmp) && ok;
  if (argc == 5)
    for (const auto& image : scene.previews) ok = scenegen::WriteFile(std::string(argv[4]) + "/" + image.first, image.second) && ok;
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], out.c_str());
    return 1;
  }
  return 0;
}
