// The scene and its geometry objects behind the two seams of the motion code:
// AnimationGeometry for the animation controller and SurfaceSource for the
// walkable surface. Skinning modifiers are the scene's
// SkeletalAnimationModifierSSE, binding bones by name in this scene.
#pragma once

#include "animation/AnimationController.h"
#include "animation/UnitSurface.h"

class GeomObject;
class Scene;

class SceneAnimationGeometry : public AnimationGeometry {
 public:
  explicit SceneAnimationGeometry(Scene& scene) : m_Scene(scene) {}

  Object* FindObject(const std::string& name) override;
  Object* FindGeomObject(const std::string& name) override;
  std::shared_ptr<ObjectModifier> CreateSkinningModifier() override;
  void EnableSkinningModifier(ObjectModifier* modifier) override;
  void SetFrustumTests(Object* geomObject, bool on) override;
  void StartMeshAnimation(Object* geomObject, uint32_t startMs, uint32_t endMs, uint32_t offsetMs, float speed,
                          int32_t loops, bool returnToStart) override;
  bool IsMeshAnimationPlaying(Object* geomObject) override;
  void SetMeshAnimationSpeed(Object* geomObject, float speed) override;

 private:
  Scene& m_Scene;
};

// The object's world box and its nearest-hit ray test; the object must
// outlive the source.
SurfaceSource MakeSurfaceSource(GeomObject& object);
