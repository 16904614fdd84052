// The sound device and static sounds: the one DirectSound device of the
// engine with its primary buffer and 3D listener, and SoundObject, a sound
// decoded whole into one secondary buffer, optionally placed in 3D.
// Everything here runs on the window thread.
#pragma once

#include <list>
#include <string>

#include "d3d8types.h"
#include "dsound.h"
#include "windows.h"

class CSoundRead;
class Object;

class SoundObject {
 public:
  class CLoadingProgressHandler {
   public:
    virtual ~CLoadingProgressHandler() = default;
    virtual void OnProgress(int32_t done, int32_t total) = 0;
  };

  SoundObject();
  virtual ~SoundObject();

  // The reader kinds of Load.
  enum { kWaveReader = 0, kOggReader = 1 };

  HRESULT Load(const char* fileName, WORD resourceId, int readerKind, bool is3D);
  HRESULT CreateStaticBuffer(WORD resourceId, const char* fileName, int readerKind, bool is3D);
  HRESULT FillBuffer();
  HRESULT RestoreBuffers();
  HRESULT PlayBuffer(bool loop);
  HRESULT PlayBuffer(uint32_t plays);
  HRESULT Stop();
  bool IsPlaying();
  bool Is3D() const { return m_pDS3DBuffer != nullptr; }
  float GetDuration() const { return m_fDuration; }
  HRESULT SetVolume(uint32_t volume);
  HRESULT SetObjectProperties(const D3DVECTOR& position, const D3DVECTOR& velocity, float minDistance,
                              float maxDistance);
  void SetPosition(float x, float y, float z);
  void Update();

  // Muted: the buffer goes silent at once; unmuted: the last requested
  // volume again.
  void ToggleMute();
  static void UpdateAll();
  static void ToggleMuteAll();

  const std::string& GetName() const { return m_strName; }
  uint32_t GetVolume() const { return m_nVolume; }
  bool IsMuted() const { return m_bMuted != 0; }
  uint32_t GetPlaysLeft() const { return m_nPlaysLeft; }
  void SetVolumeRange(uint32_t low, uint32_t high) {
    m_nVolumeLow = low;
    m_nVolumeHigh = high;
  }
  IDirectSoundBuffer* GetBuffer() const { return m_pDSBuffer; }
  IDirectSound3DBuffer* Get3DBuffer() const { return m_pDS3DBuffer; }

 protected:
  HRESULT StartBuffer(DWORD playFlags, uint32_t plays);
  IDirectSoundBuffer* m_pDSBuffer = nullptr;
  IDirectSound3DBuffer* m_pDS3DBuffer = nullptr;
  DS3DBUFFER m_DS3DParams{};
  DWORD m_dwBufferBytes = 0;
  float m_fDuration = 0.0f;
  CSoundRead* m_pReader = nullptr;
  uint32_t m_bDeferred3D = 0;
  uint32_t m_bStarted = 0;
  std::string m_strName;
  uint32_t m_nVolumeLow = 0;
  uint32_t m_nVolumeHigh = 100;
  uint32_t m_nVolume = 100;
  uint32_t m_bMuted = 0;
  // Nothing in the engine attaches a sound to a scene object; the field is
  // kept for that use and Update does not follow it.
  Object* m_pAttachedObject = nullptr;
  uint32_t m_nPlaysLeft = 0;
};

extern IDirectSound8* g_pDS;
extern IDirectSoundBuffer* g_pDSBPrimary;
extern IDirectSound3DListener8* g_pDSListener;
extern DSCAPS g_DSCaps;
extern DS3DLISTENER g_ListenerParams;
extern bool g_bAllowHardwareBuffers;
extern SoundObject::CLoadingProgressHandler* g_pSoundLoadingProgressHandler;
extern std::list<SoundObject*> g_SoundObjects;

HRESULT InitDirectSound(HWND window);
HRESULT ReleaseDirectSound();
IDirectSound8* GetDirectSound();
void GetSoundDeviceBufferCaps(DSCAPS* caps);
std::string GetSoundDeviceSpeakerConfig();
// The text of a speaker configuration value (low byte kind, third byte the
// stereo arc).
std::string SpeakerConfigText(DWORD config);
HRESULT SetDistanceFactor(float metresPerUnit);
HRESULT SetListenerParameters(const D3DVECTOR& position, const D3DVECTOR& velocity, const D3DVECTOR& front,
                              const D3DVECTOR& top, float dopplerFactor);
void SetSoundLoadingProgressHandler(SoundObject::CLoadingProgressHandler* handler);
// Volume 0..100 to hundredths of a decibel and back: 5000 x log10(v / 100).
int VolumeToMillibels(int volume);
int VolumeFromMillibels(int millibels);
