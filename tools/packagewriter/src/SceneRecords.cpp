#include "packagewriter/SceneRecords.h"

#include "packagewriter/PackageWriter.h"

namespace FileStorage {
namespace {
constexpr uint32_t kSkinnedBits = 0x100c;  // XYZB4 and LASTBETA_UBYTE4

bool WriteObjectPart(CRecordWriter& writer, const ObjectPart& part) {
  if (part.keys.empty() || part.keys.size() > 0xFFFF) return false;
  for (size_t i = 1; i < part.keys.size(); ++i)
    if (part.keys[i].timeMs < part.keys[i - 1].timeMs) return false;
  if (!writer.WriteString(part.parent)) return false;
  writer.WriteU32(part.keys.front().timeMs);
  writer.WriteU32(part.keys.back().timeMs);
  writer.WriteU16(uint16_t(part.keys.size()));
  for (const ObjectKey& key : part.keys) {
    writer.WriteU32(key.timeMs);
    writer.WriteMatrix(key.matrix);
  }
  return true;
}

bool WriteNames(CRecordWriter& writer, const std::vector<std::string>& names) {
  if (names.size() > 0xFFFF) return false;
  writer.WriteU16(uint16_t(names.size()));
  for (const std::string& name : names)
    if (!writer.WriteString(name)) return false;
  return true;
}

bool WriteMesh(CRecordWriter& writer, const MeshRecord& mesh) {
  const uint32_t stride = FvfStride(mesh.fvf);
  if (stride == 0 || mesh.vertices.size() != size_t(mesh.vertexCount) * stride) return false;
  // The count field holds 16 bits: a longer list would be stored with a
  // count that says otherwise.
  if (mesh.indices.size() % 3 != 0 || mesh.indices.size() > 0xFFFF) return false;
  for (uint16_t index : mesh.indices)
    if (index >= mesh.vertexCount) return false;
  const bool skinned = (mesh.fvf & kSkinnedBits) != 0;
  if (!skinned && !mesh.bones.empty()) return false;  // the layout has no place for them
  if (mesh.bones.size() > 0xFFFF) return false;

  writer.WriteU32(mesh.fvf);
  writer.WriteU16(mesh.vertexCount);
  writer.WriteU32(uint32_t(mesh.vertices.size()));
  writer.WriteBytes(mesh.vertices.data(), mesh.vertices.size());
  writer.WriteU16(uint16_t(mesh.indices.size()));
  writer.WriteU32(uint32_t(mesh.indices.size() * 2));
  for (uint16_t index : mesh.indices) writer.WriteU16(index);
  if (!writer.WriteString(mesh.material)) return false;
  if (skinned) {
    writer.WriteU16(uint16_t(mesh.bones.size()));
    for (const auto& bone : mesh.bones) {
      if (!writer.WriteString(bone.first)) return false;
      writer.WriteU16(bone.second);
    }
  }
  return true;
}

bool Finish(bool ok, CRecordWriter& writer, std::vector<uint8_t>& out) {
  if (ok) out = writer.GetBytes();
  return ok;
}
}  // namespace

uint32_t FvfStride(uint32_t fvf) {
  uint32_t size = 0;
  switch (fvf & 0x00e) {  // position field
    case 0x002: size = 12; break;  // XYZ
    case 0x004: size = 16; break;  // XYZRHW
    case 0x006: size = 16; break;  // XYZB1
    case 0x008: size = 20; break;  // XYZB2
    case 0x00a: size = 24; break;  // XYZB3
    case 0x00c: size = 28; break;  // XYZB4
    case 0x00e: size = 32; break;  // XYZB5
    default: return 0;
  }
  if (fvf & 0x010) size += 12;  // normal
  if (fvf & 0x020) size += 4;   // point size
  if (fvf & 0x040) size += 4;   // diffuse
  if (fvf & 0x080) size += 4;   // specular
  const uint32_t sets = (fvf >> 8) & 0xf;
  for (uint32_t i = 0; i < sets; ++i) {
    static const uint32_t kFloats[4] = {2, 3, 4, 1};  // the two size bits of set i
    size += 4 * kFloats[(fvf >> (16 + 2 * i)) & 3];
  }
  return size;
}

bool WriteGeomObjectRecord(const GeomObjectRecord& record, std::vector<uint8_t>& out) {
  CRecordWriter writer;
  bool ok = WriteObjectPart(writer, record.object) && record.frames.size() <= 0xFFFF;
  if (ok) writer.WriteU16(uint16_t(record.frames.size()));
  for (size_t f = 0; ok && f < record.frames.size(); ++f) {
    const MeshFrame& frame = record.frames[f];
    ok = frame.meshes.size() <= 0xFFFF;
    if (!ok) break;
    writer.WriteU32(frame.timeMs);
    writer.WriteU16(uint16_t(frame.meshes.size()));
    for (const MeshRecord& mesh : frame.meshes)
      if (!(ok = WriteMesh(writer, mesh))) break;
  }
  return Finish(ok, writer, out);
}

bool WriteCameraRecord(const CameraRecord& record, std::vector<uint8_t>& out) {
  CRecordWriter writer;
  const bool ok = WriteObjectPart(writer, record.object);
  if (ok) writer.WriteMatrix(record.projection);
  return Finish(ok, writer, out);
}

bool WriteLightRecord(const LightRecord& record, std::vector<uint8_t>& out) {
  CRecordWriter writer;
  bool ok = WriteObjectPart(writer, record.object);
  if (ok) {
    writer.WriteU32(record.type);
    for (const float* colour : {record.diffuse, record.specular, record.ambient})
      for (int i = 0; i < 4; ++i) writer.WriteFloat(colour[i]);
    for (int i = 0; i < 3; ++i) writer.WriteFloat(record.position[i]);
    for (int i = 0; i < 3; ++i) writer.WriteFloat(record.direction[i]);
    for (float value : {record.range, record.falloff, record.attenuation[0], record.attenuation[1],
                        record.attenuation[2], record.theta, record.phi})
      writer.WriteFloat(value);
    ok = WriteNames(writer, record.excluded);
  }
  return Finish(ok, writer, out);
}

bool WriteEnvironmentRecord(const EnvironmentRecord& record, std::vector<uint8_t>& out) {
  CRecordWriter writer;
  const uint8_t colour[4] = {record.red, record.green, record.blue, 0};
  writer.WriteBytes(colour, 4);
  const bool ok = WriteNames(writer, record.excluded);
  return Finish(ok, writer, out);
}

}  // namespace FileStorage
