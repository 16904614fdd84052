// Writes the scene records of scene packages from plain data, byte for byte in
// the layouts that the scene loader reads. All numbers little-endian, no
// alignment; a string is a u16 byte count and the bytes, without terminator.
//
// Object part (first part of every "GO", "C" and "L" record):
//   string     parent name: "Scene Root" for top-level objects
//   u32        start time, ms: the first key's time
//   u32        end time, ms: the last key's time
//   u16        key count K (at least 1)
//   K x        u32 time in ms, then the 4x4 local matrix at that time
//              (16 floats, row by row, translation in the fourth row)
//
// "GO" (geometry object): the object part, then
//   u16        frame count F (0 for a node without geometry)
//   F x        u32 time in ms, u16 mesh count M, M mesh records
// Mesh record:
//   u32        FVF bits
//   u16        vertex count
//   u32        vertex block size N, then N bytes (vertex count x FVF stride)
//   u16        index count (at most 65535)
//   u32        index block size (2 x indices), then the u16 indices of a
//              triangle list
//   string     material name: an "M" entry, "__none__" or empty
//   only for a skinned FVF (any of the bits 0x100c, position with three
//   weights and four packed bone indices):
//   u16        bone count, then per bone: string name, u16 palette index
//
// "C" (camera): the object part, then the 4x4 projection matrix (64 bytes).
//
// "L" (light): the object part, then
//   104 bytes  the light: u32 type (1 point, 2 spot, 3 directional); diffuse,
//              specular, ambient (r, g, b, a floats each); position and
//              direction (3 floats each); range, falloff, attenuation 0, 1
//              and 2, theta, phi (floats)
//   u16        name count, then the names of geometry objects drawn with this
//              light switched off
//
// "Env" (environment):
//   4 bytes    red, green, blue, one unused byte (written 0)
//   u16        name count, then the names of geometry objects that keep their
//              own ambient colour
//
// "BMP" entries hold a complete image file and need no writer of their own.
//
// Every writer returns false, and leaves out unchanged, when the data cannot be
// stored in the layout: a string over 65535 bytes, more than 65535 keys,
// frames, meshes, vertices, indices, bones or names, no key at all, keys not in
// ascending time, a vertex block that is not vertex count x stride, an index
// count that is no multiple of three or an index beyond the vertices.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace FileStorage {

constexpr const char* kSceneRoot = "Scene Root";

// Bytes per vertex of an FVF code: position (with its weights and packed
// indices), normal, point size, diffuse, specular and the texture sets with
// their sizes. 0 for a code without position.
uint32_t FvfStride(uint32_t fvf);

struct ObjectKey {
  uint32_t timeMs = 0;
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct ObjectPart {
  std::string parent = kSceneRoot;
  std::vector<ObjectKey> keys;  // ascending time; the first is the rest pose
};

struct MeshRecord {
  uint32_t fvf = 0;
  uint16_t vertexCount = 0;
  std::vector<uint8_t> vertices;  // vertexCount x FvfStride(fvf) bytes
  std::vector<uint16_t> indices;  // triangle list
  std::string material;
  std::vector<std::pair<std::string, uint16_t>> bones;  // skinned meshes only
};

struct MeshFrame {
  uint32_t timeMs = 0;
  std::vector<MeshRecord> meshes;
};

struct GeomObjectRecord {
  ObjectPart object;
  std::vector<MeshFrame> frames;  // empty for a hierarchy node
};

struct CameraRecord {
  ObjectPart object;
  float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct LightRecord {
  ObjectPart object;
  uint32_t type = 3;  // directional
  float diffuse[4] = {1, 1, 1, 1};
  float specular[4] = {1, 1, 1, 1};
  float ambient[4] = {0, 0, 0, 0};
  float position[3] = {0, 0, 0};
  float direction[3] = {0, 0, -1};
  float range = 0, falloff = 0;
  float attenuation[3] = {1, 0, 0};
  float theta = 0, phi = 0;
  std::vector<std::string> excluded;
};

struct EnvironmentRecord {
  uint8_t red = 0, green = 0, blue = 0;
  std::vector<std::string> excluded;
};

bool WriteGeomObjectRecord(const GeomObjectRecord& record, std::vector<uint8_t>& out);
bool WriteCameraRecord(const CameraRecord& record, std::vector<uint8_t>& out);
bool WriteLightRecord(const LightRecord& record, std::vector<uint8_t>& out);
bool WriteEnvironmentRecord(const EnvironmentRecord& record, std::vector<uint8_t>& out);

}  // namespace FileStorage
