// Scene loading: every package entry in (name, type) order becomes an
// object; the hierarchy is linked by parent name once all exist (a child may
// come before its parent), then lights, the environment colour and the
// occluders are applied.
#include <map>
#include <memory>
#include <set>

#include "graphics/effects/Material.h"
#include "platform_utf8.h"
#include "scene/Camera.h"
#include "scene/GeomObject.h"
#include "scene/Light.h"
#include "scene/OccluderSet.h"
#include "scene/Scene.h"
#include "utils/FileStorage.h"
#include "utils/Log.h"

namespace {

struct EnvironmentRecord {
  uint32_t colour = 0;
  std::set<std::string> excluded;
};

// A package file that lists no geometry object would leave the scene empty
// (a file of zeros reads as a package with no entries): it is passed over
// for the built-in one, with a line naming it when log is set.
bool OpenPackage(FileStorage::CPackage& package, const std::string& fileName, uint16_t resourceId, bool log) {
  if (package.OpenFile(fileName.c_str())) {
    for (const FileStorage::CPackage::Key& key : package.ListFiles())
      if (key.second == "GO") return true;
    if (log)
      g_Log.Printf("Error: the scene package \"%s\" holds no scene object; it is not used\n",
                   platform::EscapedText(fileName).c_str());
    package.Close();
  }
  return package.OpenResource(resourceId);
}

void Refuse(const std::string& name, const std::string& type, const std::string& reason) {
  g_Log.Printf("Error: scene entry \"%s\" of type \"%s\" refused (%s); the scene loads without it\n",
               platform::EscapedText(name).c_str(), platform::EscapedText(type).c_str(), reason.c_str());
}

// The package entry type an object was read from.
const char* TypeName(const Object& object) {
  switch (object.GetType()) {
    case Object::kGeomObject: return "GO";
    case Object::kCamera: return "C";
    case Object::kLight: return "L";
    default: return "?";
  }
}

// The bone names of the object's skinned meshes that name no loaded object.
std::string MissingBone(const GeomObject& object, const std::map<std::string, Object*>& loaded) {
  for (const Mesh* mesh : object.m_Meshes)
    for (const BoneRecord& bone : mesh->bones)
      if (!loaded.count(bone.name)) return bone.name;
  return {};
}

}  // namespace

uint32_t Scene::CountEntries(const std::string& fileName, uint16_t resourceId) {
  FileStorage::CPackage package;
  // Quiet: Load, which follows, logs what is wrong with the file.
  if (!OpenPackage(package, fileName, resourceId, false)) {
    g_Log.Printf("Error: Can't load scene file from \"%s\" and from resource {ResID: %u}",
                 platform::EscapedText(fileName).c_str(), unsigned(resourceId));
    return 0;
  }
  return uint32_t(package.ListFiles().size());
}

bool Scene::Load(const std::string& fileName, uint16_t resourceId, CLoadingProgressHandler* progress) {
  FileStorage::CPackage package;
  if (!OpenPackage(package, fileName, resourceId, true)) {
    g_Log.Printf("Error: Can't load scene file from \"%s\" and from resource {ResID: %u}\n",
                 platform::EscapedText(fileName).c_str(), unsigned(resourceId));
    return false;
  }
  const bool loaded = LoadPackage(package, fileName, progress);
  package.Close();
  return loaded;
}

bool Scene::LoadPackage(FileStorage::CPackage& package, const std::string& name, CLoadingProgressHandler* progress) {
  m_Name = name;
  const std::vector<FileStorage::CPackage::Key> entries = package.ListFiles();
  std::map<std::string, Object*> loaded;
  std::unique_ptr<EnvironmentRecord> environment;
  uint32_t done = 0;
  for (const FileStorage::CPackage::Key& key : entries) {
    const std::string& name = key.first;
    const std::string& type = key.second;
    if (type == "GO" || type == "C" || type == "L" || type == "Env") {
      FileStorage::CMemoryReader* reader = package.GetFile(name, type);
      if (!reader) {
        Refuse(name, type, "its block cannot be read");
      } else if (type == "GO") {
        GeomObject* object = new GeomObject(name, *reader, package, *this);
        if (!object->GetReadError().empty()) {
          Refuse(name, type, object->GetReadError());
          delete object;
        } else {
          loaded[name] = object;
        }
      } else if (type == "C") {
        Camera* camera = new Camera(name, *reader);
        if (reader->Failed()) {
          Refuse(name, type, "record cut short");
          delete camera;
        } else {
          if (!m_pActiveCamera) m_pActiveCamera = camera;
          loaded[name] = camera;
        }
      } else if (type == "L") {
        Light* light = new Light(name, *reader);
        if (reader->Failed()) {
          Refuse(name, type, "record cut short");
          delete light;
        } else {
          loaded[name] = light;
        }
      } else {
        auto record = std::make_unique<EnvironmentRecord>();
        uint8_t rgba[4];
        reader->ReadBlock(rgba, 4);
        record->colour = 0xFF000000u + uint32_t(rgba[0]) * 65536u + uint32_t(rgba[1]) * 256u + rgba[2];
        const uint16_t count = reader->ReadU16();
        for (uint16_t i = 0; i < count && !reader->Failed(); ++i) record->excluded.insert(reader->ReadString());
        if (reader->Failed())
          Refuse(name, type, "record cut short");
        else
          environment = std::move(record);
      }
    }
    ++done;
    if (progress) progress->OnProgress(done, uint32_t(entries.size()));
  }

  // Skinned meshes bind to their bones by name: an object whose bones are
  // not in the package cannot be animated and is refused.
  for (auto it = loaded.begin(); it != loaded.end();) {
    if (it->second->GetType() == Object::kGeomObject) {
      const std::string missing = MissingBone(*static_cast<GeomObject*>(it->second), loaded);
      if (!missing.empty()) {
        Refuse(it->first, "GO", "bone \"" + missing + "\" names no object");
        delete it->second;
        it = loaded.erase(it);
        continue;
      }
    }
    ++it;
  }

  // Parent names that lead round in a circle would make every recursive
  // walk of the tree endless: the first object (in name order) whose chain
  // returns to it keeps no parent and hangs from the root.
  std::set<const Object*> unlinked;
  for (auto& entry : loaded) {
    const Object* start = entry.second;
    const Object* at = start;
    std::set<const Object*> seen{start};
    while (!unlinked.count(at)) {
      auto parent = loaded.find(at->GetParentName());
      if (parent == loaded.end() || parent->second == at) break;
      at = parent->second;
      if (at == start) {
        g_Log.Printf("Error: scene entry \"%s\" of type \"%s\": its parent \"%s\" leads back to it; it hangs "
                     "from the root\n",
                     platform::EscapedText(entry.first).c_str(), TypeName(*start),
                     platform::EscapedText(start->GetParentName()).c_str());
        unlinked.insert(start);
        break;
      }
      if (!seen.insert(at).second) break;  // a circle further up, broken when its turn comes
    }
  }

  for (auto& entry : loaded) {
    Object* object = entry.second;
    auto parent = loaded.find(object->GetParentName());
    if (parent != loaded.end() && parent->second != object && !unlinked.count(object))
      parent->second->AddChild(object);
    AddObject(object);
    if (object->GetType() == Object::kGeomObject) {
      GeomObject* geom = static_cast<GeomObject*>(object);
      for (Mesh* mesh : geom->m_Meshes) mesh->SetOccluders(m_pOccluders.get());
      if (entry.first.find("Occluder") != std::string::npos) {
        if (geom->GetMeshCount() > 0) {
          const Mesh* first = geom->GetMesh(0);
          m_pOccluders->AddOccluder(geom, first->minCorner, first->maxCorner);
        }
        geom->ClearOccludable();
        geom->SetVisible(false);
      }
    }
  }

  for (auto& entry : loaded) {
    if (entry.second->GetType() != Object::kLight) continue;
    Light* light = static_cast<Light*>(entry.second);
    for (const std::string& name : light->m_Names) {
      auto target = loaded.find(name);
      if (target != loaded.end() && target->second->GetType() == Object::kGeomObject)
        static_cast<GeomObject*>(target->second)->AddExcludedLight(light);
    }
  }

  if (environment) {
    m_EnvironmentColour = environment->colour;
    for (auto& entry : loaded)
      if (entry.second->GetType() == Object::kGeomObject && !environment->excluded.count(entry.first))
        static_cast<GeomObject*>(entry.second)->SetAmbientOverride(environment->colour);
  }
  environment.reset();
  m_pRoot->UpdateTree();
  return true;
}
