/*
 * Keeps a list of named frame ranges, each bound to a target object, and starts, stops, times and
 * queries them by name. The start functions look a record up, turn its frames into milliseconds
 * with the target's frame duration and hand the range to the geometry for the mesh kind or to the
 * object itself for the others. The record found by the latest start becomes the current one, and
 * only that one can count as playing. The first skeletal animation also attaches one skinning
 * modifier to an object, which the destructor takes off again.
 */
#include "animation/AnimationController.h"

#include <algorithm>
#include <cmath>

#include "d3dx8math.h"
#include "scene/Object.h"
#include "utils/Log.h"

namespace {

// Milliseconds as the objects take them: truncated toward zero. Frames before
// the first (or times past the range) are clamped rather than wrapped.
uint32_t ToMilliseconds(float ms) {
  // The negated test also catches a value that is not a number, so it gives 0 just as a negative
  // time does.
  if (!(ms > 0.0f)) return 0;
  // As a float the limit is rounded up to 4294967296, so each value below it fits the conversion
  // that follows.
  if (ms >= 4294967295.0f) return 4294967295u;
  return uint32_t(ms);
}

}  // namespace

// The geometry may be null: the first skeletal animation that attaches the modifier then supplies
// its scene instead.
AnimationController::AnimationController(AnimationGeometry* geometry)
    : m_pTarget(nullptr), m_bModifierAttached(false), m_pCurrent(nullptr), m_pGeometry(geometry) {}

AnimationController::~AnimationController() {
  m_pCurrent = nullptr;
  m_Records.clear();
  if (m_pTarget) {
    // The modifier leaves the object before the last owner lets it go.
    std::vector<ObjectModifier*>& modifiers = m_pTarget->m_Modifiers;
    // The search compares raw addresses, as the object's list holds plain pointers. A null
    // modifier is ruled out on the next line before anything is erased.
    auto it = std::find(modifiers.begin(), modifiers.end(), m_pSkeletalModifier.get());
    if (m_pSkeletalModifier && it != modifiers.end()) modifiers.erase(it);
    // Turns the frustum tests back on, which AddSkeletalAnimation switched off when it attached
    // the modifier.
    if (m_pGeometry) m_pGeometry->SetFrustumTests(m_pTarget, true);
  }
  // The controller's share goes last, when the object's list no longer holds the raw pointer.
  m_pSkeletalModifier.reset();
}

// Names are not checked for duplicates: FindAnimation returns the first match, so a second record
// of the same name cannot be reached by name. A null target is accepted here and refused by the
// start functions.
void AnimationController::Append(const std::string& name, Object* target, int32_t startFrame, int32_t endFrame,
                                 int32_t kind) {
  auto record = std::make_unique<AnimationRecord>();
  record->name = name;
  record->target = target;
  record->startFrame = startFrame;
  record->endFrame = endFrame;
  record->speed = 1.0f;
  record->kind = kind;
  // Each record has its own allocation, so m_pCurrent stays valid while the vector grows.
  m_Records.push_back(std::move(record));
}

void AnimationController::AddAnimation(const std::string& name, Object* target, int32_t startFrame,
                                       int32_t endFrame) {
  Append(name, target, startFrame, endFrame, ANIMATION_OBJECT);
}

void AnimationController::AddMeshAnimation(const std::string& name, Object* target, int32_t startFrame,
                                           int32_t endFrame) {
  Append(name, target, startFrame, endFrame, ANIMATION_MESH);
}

// The skin is attached at most once per controller, but the animated object is looked up on each
// call. The record is appended only when both steps succeeded.
void AnimationController::AddSkeletalAnimation(const std::string& geomObjectName, const std::string& name,
                                               int32_t startFrame, int32_t endFrame, AnimationGeometry* scene,
                                               const std::string& objectName) {
  if (!scene) {
    g_Log.Printf("Error while adding animation no scene for \"%s\"\n", name.c_str());
    return;
  }
  // Once the modifier is attached, geomObjectName is no longer looked at.
  if (!m_bModifierAttached) {
    Object* target = scene->FindGeomObject(geomObjectName);
    if (!target) {
      g_Log.Printf("Error while adding animation no GeomObject with name \"%s\"\n", geomObjectName.c_str());
      return;
    }
    std::shared_ptr<ObjectModifier> modifier = scene->CreateSkinningModifier();
    if (!modifier) {
      g_Log.Printf("Error while adding animation no skinning for GeomObject \"%s\"\n", geomObjectName.c_str());
      return;
    }
    // The members change only after the object and the modifier were both obtained, so a failed
    // call leaves them as they were and a later call can try again.
    m_pTarget = target;
    if (!m_pGeometry) m_pGeometry = scene;
    m_pSkeletalModifier = modifier;
    // The object gets a raw pointer; m_pSkeletalModifier keeps the modifier alive behind it.
    target->AddModifier(modifier.get());
    // The bones place the skin: the object itself shows, at the origin of
    // its parent, and its meshes are drawn wherever the bones take them.
    target->SetVisible(true);
    target->SetVisibleRecursive(true);
    D3DXMatrixIdentity(&target->m_Local);
    if (target->m_StillStatic) target->OnTransformChanged();
    target->UpdateTree();
    scene->SetFrustumTests(target, false);
    m_bModifierAttached = true;
  }
  // When this lookup fails the modifier stays attached, and the next call goes straight to its own
  // lookup.
  Object* object = scene->FindObject(objectName);
  if (!object) {
    g_Log.Printf("Error while adding animation no object with name \"%s\"\n", objectName.c_str());
    return;
  }
  Append(name, object, startFrame, endFrame, ANIMATION_SKELETAL);
}

AnimationRecord* AnimationController::FindAnimation(const std::string& name) {
  for (const auto& record : m_Records)
    if (record->name == name) return record.get();
  return nullptr;
}

void AnimationController::FrameTimes(const AnimationRecord& record, uint32_t* startMs, uint32_t* endMs) const {
  const float msPerFrame = 1000.0f * record.target->m_FrameDuration;
  *startMs = ToMilliseconds(msPerFrame * float(record.startFrame));
  *endMs = ToMilliseconds(msPerFrame * float(record.endFrame));
}

bool AnimationController::Start(const std::string& name, int32_t loops, bool withChildren, bool returnToStart) {
  AnimationRecord* record = FindAnimation(name);
  if (!record) {
    g_Log.Printf("Error at function AnimationController::Start no animation with given name \"%s\".\n", name.c_str());
    return false;
  }
  // Set before the target is checked. A record without a target may thus become current, but
  // IsRecordPlaying still answers false for it.
  m_pCurrent = record;
  if (!record->target) {
    g_Log.Printf("Error at function AnimationController::Start animation \"%s\" has no object.\n", name.c_str());
    return false;
  }
  uint32_t startMs, endMs;
  FrameTimes(*record, &startMs, &endMs);
  if (record->kind == ANIMATION_MESH) {
    if (m_pGeometry)
      m_pGeometry->StartMeshAnimation(record->target, startMs, endMs, 0, record->speed, loops, returnToStart);
    else
      g_Log.Printf("Error at function AnimationController::Start no geometry for mesh animation \"%s\".\n",
                   name.c_str());
  } else {
    record->target->StartAnimation(startMs, endMs, 0.0f, record->speed, loops, withChildren, returnToStart);
  }
  return true;
}

// Works as Start does, with a blend time passed on to the object. The mesh kind is refused, after
// the record has already become the current one.
bool AnimationController::StartBlended(const std::string& name, int32_t loops, float blendTime, bool withChildren,
                                       bool returnToStart) {
  AnimationRecord* record = FindAnimation(name);
  if (!record) {
    g_Log.Printf("Error at function AnimationController::StartBlended no animation with given name \"%s\".\n",
                 name.c_str());
    return false;
  }
  m_pCurrent = record;
  if (!record->target) {
    g_Log.Printf("Error at function AnimationController::StartBlended animation \"%s\" has no object.\n",
                 name.c_str());
    return false;
  }
  uint32_t startMs, endMs;
  FrameTimes(*record, &startMs, &endMs);
  if (record->kind == ANIMATION_MESH) {
    g_Log.Printf("Error at function AnimationController::StartBlended impossible to start mesh animation with "
                 "blending.\n");
    return false;
  }
  record->target->StartAnimationBlended(startMs, endMs, 0.0f, record->speed, blendTime, loops, withChildren,
                                        returnToStart);
  return true;
}

void AnimationController::Stop(const std::string& name) {
  AnimationRecord* record = FindAnimation(name);
  if (!record) {
    g_Log.Printf("Error at function AnimationController::Stop no animation with given name \"%s\".\n", name.c_str());
    return;
  }
  if (!record->target) return;
  // The transform timers only: the record keeps its speed for the next start.
  record->target->m_Timer.SetSpeed(0.0f);
  for (Object* child : record->target->m_Children) {
    child->m_Timer.SetSpeed(0.0f);
    child->SetAnimationSpeedRecursive(0.0f);
  }
}

// Zero, negative and not-a-number speeds are refused, which keeps the division in GetRecordLength
// valid.
void AnimationController::SetAnimationSpeed(const std::string& name, float speed) {
  if (!(0.0f < speed)) {
    g_Log.Printf("Error at function AnimationController::SetAnimationSpeed animation speed must be positive number "
                 "\"%s\".\n",
                 name.c_str());
    return;
  }
  AnimationRecord* record = FindAnimation(name);
  if (!record) {
    g_Log.Printf("Error at function AnimationController::SetAnimationSpeed no animation with given name \"%s\".\n",
                 name.c_str());
    return;
  }
  // Stored even when the animation is idle, for the next start to use; a playing one gets the new
  // speed at once below.
  record->speed = speed;
  if (!IsRecordPlaying(record)) return;
  if (record->kind == ANIMATION_MESH) {
    // The geometry cannot be null here: IsRecordPlaying answers true for the mesh kind only when
    // there is one.
    m_pGeometry->SetMeshAnimationSpeed(record->target, speed);
  } else {
    record->target->m_Timer.SetSpeed(speed);
    record->target->SetAnimationSpeedRecursive(speed);
  }
}

float AnimationController::GetRecordLength(const AnimationRecord* record) const {
  if (!record || !record->target) return 0.0f;
  const float seconds = float(record->endFrame - record->startFrame) * record->target->m_FrameDuration;
  return seconds / record->speed;
}

float AnimationController::GetAnimationLength(const std::string& name) {
  AnimationRecord* record = FindAnimation(name);
  if (!record) {
    g_Log.Printf("Error at function AnimationController::GetAnimationLength no animation with name \"%s\".\n",
                 name.c_str());
    return 0.0f;
  }
  return GetRecordLength(record);
}

// A record other than the current one counts as not playing even if its object still moves, for
// instance when two records share a target.
bool AnimationController::IsRecordPlaying(const AnimationRecord* record) const {
  if (!m_pCurrent || record != m_pCurrent || !record->target) return false;
  if (record->kind == ANIMATION_MESH) return m_pGeometry && m_pGeometry->IsMeshAnimationPlaying(record->target);
  return record->target->IsAnimatingRecursive();
}

bool AnimationController::IsAnimationStarted(const std::string& name) {
  AnimationRecord* record = FindAnimation(name);
  if (!record) {
    g_Log.Printf("ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown "
                 "animation \"%s\".\n",
                 name.c_str());
    return false;
  }
  return IsRecordPlaying(record);
}

// Does nothing until a skeletal animation has attached the modifier.
void AnimationController::EnableSkeletalModifier() {
  if (m_pSkeletalModifier && m_pGeometry) m_pGeometry->EnableSkinningModifier(m_pSkeletalModifier.get());
}
