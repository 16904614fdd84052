// The snail and the shadows it and its shell cast: made at the end of
// loading, stepped and drawn every frame, let go of with the scene.
#include "product/Quillomer.h"
#include "scene/Scene.h"
#include "utils/Log.h"

void CQuillomer::InitSnail() {
  const float width = TuningValue("Snail.PathWidth");
  const float height = TuningValue("Snail.PathHeight");
  const float speed = TuningValue("Snail.Speed");
  m_pSnail = std::make_unique<SnailController>();
  if (!m_pSnail->Init(GetScene(), width, height, speed)) g_Log.Printf("Error: Failed to initialize snail.\n");
}

void CQuillomer::UpdateSnail() {
  // A snail whose set-up failed has nothing to pose: its Update does nothing.
  if (!m_pSnail) return;
  m_pSnail->SetSpeed(TuningValue("Snail.Speed"));
  m_pSnail->SetMoveTimes(TuningValue("Snail.MinMoveTime"), TuningValue("Snail.MaxMoveTime"));
  m_pSnail->SetWaitTimes(TuningValue("Snail.MinWaitTime"), TuningValue("Snail.MaxWaitTime"));
  m_pSnail->SetAcceleration(TuningValue("Snail.Acceleration"));
  m_pSnail->Update();
}

void CQuillomer::InitShadows() {
  if (Scene* scene = GetScene()) m_Shadows.InitShadows(*scene, m_Tuning, m_pd3dDevice);
}

void CQuillomer::DrawShadows() { m_Shadows.DrawShadows(); }
