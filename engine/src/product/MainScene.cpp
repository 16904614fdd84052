/*
 * Answers questions about a scene it creates and owns, and passes camera and picking requests on
 * to it. Queries return false when the object or camera they need is absent, so callers must test
 * the result before using the outputs.
 */
#include "product/MainScene.h"

#include "scene/Camera.h"
#include "scene/Object.h"
#include "scene/ObjectInfoOverlay.h"
#include "scene/Scene.h"

CMainScene::CMainScene(IDirect3DDevice8* device) : m_pScene(new Scene(device)) {}

CMainScene::~CMainScene() = default;

bool CMainScene::GetMeterLength(float& length) {
  const Object* first = m_pScene->FindObject("Dummy_meter01");
  const Object* second = m_pScene->FindObject("Dummy_meter02");
  if (!first || !second) return false;
  // The fourth row of a world matrix holds its translation, so markers at (0,0,0) and (3,4,0) give
  // a length of 5.
  const D3DXVECTOR3 a(first->m_World._41, first->m_World._42, first->m_World._43);
  const D3DXVECTOR3 b(second->m_World._41, second->m_World._42, second->m_World._43);
  const D3DXVECTOR3 d = b - a;
  length = D3DXVec3Length(&d);
  return true;
}

bool CMainScene::GetListener(D3DVECTOR& position, D3DVECTOR& front, D3DVECTOR& top) {
  Camera* camera = m_pScene->GetActiveCamera();
  // The outputs keep their old values here.
  if (!camera) return false;
  position = camera->GetPosition();
  front = camera->GetViewDirection();
  top = camera->GetUpVector();
  return true;
}

void CMainScene::SetCameraAspect(float aspect) {
  m_pScene->FindObjectsByPattern(
      ".*",
      [aspect](Object* object, uint32_t) {
        // The pattern matches every name, so the type check must come before the downcast.
        if (object->GetType() == Object::kCamera) static_cast<Camera*>(object)->SetAspect(aspect);
      },
      0);
}

void CMainScene::DrawObjectInformation() {
  ObjectInfoOverlay* overlay = GetObjectPickList();
  // Set on every draw, since OnCameraKey can switch the active camera between frames.
  overlay->SetCamera(m_pScene->GetActiveCamera());
  overlay->Draw();
}

void CMainScene::PickObjectAt(int x, int y) { GetObjectPickList()->PickAt(x, y); }

bool CMainScene::OnCameraKey(UINT key) {
  if (key == VK_F1) {
    m_pScene->SetActiveCamera(m_pScene->FindCamera("Camera01"));
    return true;
  }
  if (key == VK_F2) {
    m_pScene->UseControlledCamera();
    return true;
  }
  // False tells the caller that the key was not used here.
  return false;
}
