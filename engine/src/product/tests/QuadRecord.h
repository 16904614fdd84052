// A geometry-object record of one quad facing up, for the product's test
// packages: corners given counter-clockwise from (x0, y0) with their heights,
// one colour, no material of the package.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "d3d8.h"
#include "packagewriter/SceneRecords.h"

namespace producttest {

// Corner heights: z00 at (x0, y0), z01 at (x0, y1), z11 at (x1, y1), z10 at (x1, y0).
inline std::vector<uint8_t> QuadRecord(float x0, float y0, float x1, float y1, float z00, float z01, float z11,
                                       float z10, uint32_t colour) {
  struct V {
    float x, y, z, nx, ny, nz;
    uint32_t colour;
    float u, v;
  };
  const V v[4] = {{x0, y0, z00, 0, 0, 1, colour, 0, 1},
                  {x0, y1, z01, 0, 0, 1, colour, 0, 0},
                  {x1, y1, z11, 0, 0, 1, colour, 1, 0},
                  {x1, y0, z10, 0, 0, 1, colour, 1, 1}};
  FileStorage::MeshRecord mesh;
  mesh.fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  mesh.vertexCount = 4;
  mesh.vertices.resize(sizeof v);
  std::memcpy(mesh.vertices.data(), v, sizeof v);
  mesh.indices = {0, 1, 2, 0, 2, 3};
  mesh.material = "__none__";
  FileStorage::GeomObjectRecord record;
  record.object.keys.resize(1);
  record.frames.push_back({0, {mesh}});
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(FileStorage::WriteGeomObjectRecord(record, bytes));
  return bytes;
}

}  // namespace producttest
