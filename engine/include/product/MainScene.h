// The product's scene as the application shell sees it: the loaded scene
// with the few questions the shell asks of it (the metre marks for the sound
// distances, the listener at the active camera, the cameras' aspect ratio,
// the object-information overlay, the camera keys).
#pragma once

#include <memory>

#include "d3d8.h"
#include "shell/ShellScene.h"

class Scene;

class CMainScene : public CShellScene {
 public:
  explicit CMainScene(IDirect3DDevice8* device);
  ~CMainScene() override;

  Scene& Get() const { return *m_pScene; }

  bool GetMeterLength(float& length) override;
  bool GetListener(D3DVECTOR& position, D3DVECTOR& front, D3DVECTOR& top) override;
  void SetCameraAspect(float aspect) override;
  void DrawObjectInformation() override;
  void PickObjectAt(int x, int y) override;
  bool OnCameraKey(UINT key) override;

 private:
  std::unique_ptr<Scene> m_pScene;
};
