// What the application shell asks of the product's main scene: the one
// narrow door through which the shell reaches scene objects, cameras and the
// object-information overlay. The product's scene implements it; a product
// without a scene leaves the application's scene pointer null, and the shell
// then skips every one of these calls.
#pragma once

#include "d3d8types.h"
#include "windows.h"

class CShellScene {
 public:
  virtual ~CShellScene() = default;
  // World distance between the objects "Dummy_meter01" and
  // "Dummy_meter02", which mark one metre in scene units; false when either
  // is missing.
  virtual bool GetMeterLength(float& length) = 0;
  // The active camera as a listener: its position, its viewing direction
  // (third column of the view) and its up vector (normalised second column),
  // y and z exchanged first when the camera says so. False without an
  // active camera.
  virtual bool GetListener(D3DVECTOR& position, D3DVECTOR& front, D3DVECTOR& top) = 0;
  // Every camera of the scene takes the aspect ratio and rebuilds its
  // projection from its own field of view and planes.
  virtual void SetCameraAspect(float aspect) = 0;
  // Hands the active camera to the object-information overlay and queues
  // the picked object's information.
  virtual void DrawObjectInformation() = 0;
  // Picks the object under a client position for that overlay.
  virtual void PickObjectAt(int x, int y) = 0;
  // VK_F1: the camera "Camera01" becomes the active camera (none when it is
  // missing); VK_F2: the user-controlled camera. True when handled.
  virtual bool OnCameraKey(UINT key) = 0;
};
