/*
 * Connects the animation code to the real scene: it looks up objects, makes and enables the
 * skinning modifier, and passes mesh animation calls on to geometry objects. It also wraps one
 * object as a surface that can be probed with rays.
 */
#include "animation/SceneGeometry.h"

#include "scene/GeomObject.h"
#include "scene/Scene.h"
#include "scene/SkinningModifier.h"

namespace {

// Null and objects of another type both give null, so the methods below do nothing, or answer
// false, for them.
GeomObject* AsGeometry(Object* object) {
  return object && object->GetType() == Object::kGeomObject ? static_cast<GeomObject*>(object) : nullptr;
}

}  // namespace

Object* SceneAnimationGeometry::FindObject(const std::string& name) { return m_Scene.FindObject(name); }

Object* SceneAnimationGeometry::FindGeomObject(const std::string& name) { return m_Scene.FindGeomObject(name); }

std::shared_ptr<ObjectModifier> SceneAnimationGeometry::CreateSkinningModifier() {
  return std::make_shared<SkeletalAnimationModifierSSE>(m_Scene);
}

void SceneAnimationGeometry::EnableSkinningModifier(ObjectModifier* modifier) {
  // Only modifiers this seam made come back here.
  if (modifier) static_cast<SkeletalAnimationModifierSSE*>(modifier)->Enable();
}

void SceneAnimationGeometry::SetFrustumTests(Object* geomObject, bool on) {
  if (GeomObject* geom = AsGeometry(geomObject))
    for (Mesh* mesh : geom->m_Meshes) mesh->visibilityTests = on;
}

void SceneAnimationGeometry::StartMeshAnimation(Object* geomObject, uint32_t startMs, uint32_t endMs,
                                                uint32_t offsetMs, float speed, int32_t loops, bool returnToStart) {
  if (GeomObject* geom = AsGeometry(geomObject))
    geom->StartMeshAnimation(startMs, endMs, offsetMs, speed, loops, returnToStart);
}

bool SceneAnimationGeometry::IsMeshAnimationPlaying(Object* geomObject) {
  GeomObject* geom = AsGeometry(geomObject);
  return geom && geom->IsMeshAnimationPlaying();
}

void SceneAnimationGeometry::SetMeshAnimationSpeed(Object* geomObject, float speed) {
  if (GeomObject* geom = AsGeometry(geomObject)) geom->SetMeshAnimationSpeed(speed);
}

SurfaceSource MakeSurfaceSource(GeomObject& object) {
  SurfaceSource source;
  source.boxMin = object.GetWorldBoxMin();
  source.boxMax = object.GetWorldBoxMax();
  // The ray function keeps this pointer, so the object must outlive the returned source. The box
  // corners are copied now and do not follow later movement.
  GeomObject* target = &object;
  // The hit comes first here but last in IntersectRay.
  source.intersectRay = [target](D3DXVECTOR3* hit, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction) {
    return target->IntersectRay(origin, direction, hit);
  };
  return source;
}
