#include "packagewriter/MaterialRecord.h"

namespace FileStorage {

void WriteMapRecord(CRecordWriter& writer, const MapRecord& map) {
  writer.WriteU16(map.flags);
  writer.WriteU16(map.texCoordIndex);
  writer.WriteU16(uint16_t(map.textures.size()));
  for (const MapRecordTexture& texture : map.textures) {
    writer.WriteString(texture.file);
    writer.WriteU32(texture.width);
    writer.WriteU32(texture.height);
  }
}

std::vector<uint8_t> WriteMaterialRecord(const MaterialRecord& material) {
  CRecordWriter writer;
  for (const float* colour : {material.diffuse, material.ambient, material.specular, material.emissive})
    for (int i = 0; i < 4; ++i) writer.WriteFloat(colour[i]);
  writer.WriteFloat(material.power);
  writer.WriteU16(material.alphaReference);
  writer.WriteU16(material.twoSided);
  writer.WriteU16(uint16_t(material.maps.size()));
  for (const auto& map : material.maps) {
    writer.WriteU16(map.first);
    WriteMapRecord(writer, map.second);
  }
  return writer.GetBytes();
}

}  // namespace FileStorage
