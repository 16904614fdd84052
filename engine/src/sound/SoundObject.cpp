/*
 * Sets up the DirectSound device with its primary buffer and 3D listener, and plays sounds that
 * are decoded whole into static buffers. InitDirectSound has to succeed before a sound can load,
 * since loading needs both the device and the listener. Load then opens a reader, sizes a buffer
 * by it and copies the decoded data in. Playing restores a lost buffer first, and repeats come
 * from UpdateAll, which has to be called regularly to restart sounds with plays left. The sound
 * objects enter themselves in a global list, through which updating and muting reach them.
 */
#include "sound/SoundObject.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "dshow.h"
#include "sound/SoundRead.h"
#include "utils/Log.h"

IDirectSound8* g_pDS = nullptr;
IDirectSoundBuffer* g_pDSBPrimary = nullptr;
IDirectSound3DListener8* g_pDSListener = nullptr;
DSCAPS g_DSCaps{};
// Kept between calls because SetListenerParameters sends the whole structure: what it doesn't
// change goes out again with the values held here.
DS3DLISTENER g_ListenerParams{};
bool g_bAllowHardwareBuffers = false;
SoundObject::CLoadingProgressHandler* g_pSoundLoadingProgressHandler = nullptr;
// Doesn't own the sounds: the constructor adds the pointer and the destructor takes it out.
std::list<SoundObject*> g_SoundObjects;

namespace {
// Scene vectors have y and z the other way round from DirectSound's.
D3DVECTOR SwapYZ(const D3DVECTOR& v) { return {v.x, v.z, v.y}; }

// Returning TRUE keeps the enumeration going to the next device.
BOOL CALLBACK LogDevice(GUID*, LPCSTR description, LPCSTR module, LPVOID) {
  g_Log.Printf(" Sound device: %s\n", description);
  g_Log.Printf(" Device module: %s\n", module);
  return TRUE;
}
}  // namespace

// ---- volume ----------------------------------------------------------------

int VolumeToMillibels(int volume) {
  // Zero has no logarithm, so it is answered before the formula. Otherwise 100 gives 0, 50 gives
  // 5000 * log10(0.5), rounded to -1505, and 10 gives -5000.
  if (volume <= 0) return DSBVOLUME_MIN;
  // Single precision, as the rest of the frame code.
  const float mB = std::floor(5000.0f * std::log10(float(volume) / 100.0f) + 0.5f);
  return std::max(DSBVOLUME_MIN, int(mB));
}

// The inverse of VolumeToMillibels: -5000 gives 100 * 10^-1 = 10, and -1505 gives 50 again. The
// minimum is answered separately because the formula would turn -10000 into 1 instead of silence.
int VolumeFromMillibels(int millibels) {
  if (millibels <= DSBVOLUME_MIN) return 0;
  return int(std::floor(100.0f * std::pow(10.0f, float(millibels) / 5000.0f) + 0.5f));
}

// ---- device ----------------------------------------------------------------

HRESULT InitDirectSound(HWND window) {
  // The device list only goes to the log; the null GUID in the next call picks the default device.
  DirectSoundEnumerateA(LogDevice, nullptr);
  HRESULT hr = DirectSoundCreate8(nullptr, &g_pDS, nullptr);
  if (FAILED(hr)) {
    g_Log.Printf("  InitDirectSound error: DirectSoundCreate8 returned %x\n", unsigned(hr));
    return hr;
  }
  DSCAPS caps{};
  GetSoundDeviceBufferCaps(&caps);
  g_DSCaps = caps;
  g_Log.Printf(" Sound device parameters:\n");
  if (caps.dwFlags & DSCAPS_EMULDRIVER) g_Log.Printf("  is being emulated through the waveform-audio functions\n");
  if (caps.dwFlags & DSCAPS_PRIMARY16BIT) g_Log.Printf("  supports primary sound buffers with 16-bit samples\n");
  if (caps.dwFlags & DSCAPS_PRIMARYSTEREO) g_Log.Printf("  supports stereo primary buffers\n");
  if (caps.dwFlags & DSCAPS_SECONDARY16BIT)
    g_Log.Printf("  supports hardware-mixed secondary sound buffers with 16-bit samples\n");
  if (caps.dwFlags & DSCAPS_SECONDARYSTEREO) g_Log.Printf("  supports hardware-mixed stereo secondary buffers\n");
  g_Log.Printf("  supports sample rates from %u Hz to %u Hz\n", caps.dwMinSecondarySampleRate,
               caps.dwMaxSecondarySampleRate);
  g_Log.Printf("  number of unallocated static buffers %u\n", caps.dwFreeHwMixingStaticBuffers);
  g_Log.Printf("  maximum number of static buffers %u\n", caps.dwMaxHwMixingStaticBuffers);
  g_Log.Printf("  number of unallocated 3-D buffers %u\n", caps.dwFreeHw3DStaticBuffers);
  g_Log.Printf("  maximum number of static 3-D buffers %u\n", caps.dwMaxHw3DStaticBuffers);
  g_Log.Printf("%s\n", GetSoundDeviceSpeakerConfig().c_str());

  // The priority level is what permits SetFormat on the primary buffer further down.
  hr = g_pDS->SetCooperativeLevel(window, DSSCL_PRIORITY);
  if (FAILED(hr)) {
    g_Log.Printf("  InitDirectSound error: SetCooperativeLevel returned %x\n", unsigned(hr));
    return hr;
  }
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  // CTRL3D is required here because the listener interface is queried from the primary buffer.
  // Volume control is optional: if creation fails with it, a second try goes without.
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
  if (!g_bAllowHardwareBuffers) desc.dwFlags |= DSBCAPS_LOCSOFTWARE;
  desc.guid3DAlgorithm = GUID_NULL;
  hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
  if (FAILED(hr)) {
    g_Log.Printf("  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned %x\n", unsigned(hr));
    desc.dwFlags &= ~DSBCAPS_CTRLVOLUME;
    hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
    if (FAILED(hr)) {
      g_Log.Printf("  InitDirectSound error: CreateSoundBuffer returned %x\n", unsigned(hr));
      return hr;
    }
  }
  hr = g_pDSBPrimary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&g_pDSListener));
  if (FAILED(hr)) {
    g_Log.Printf("  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned %x\n",
                 unsigned(hr));
    return hr;
  }
  // DirectSound reads dwSize to recognise the structure, so it has to be set before the call. The
  // device's defaults then fill the copy that later listener updates start from.
  g_ListenerParams.dwSize = sizeof(DS3DLISTENER);
  g_pDSListener->GetAllParameters(&g_ListenerParams);
  // 16-bit stereo at 44100 Hz: 2 channels of 2 bytes make a block of 4, and 44100 * 4 = 176400
  // bytes a second.
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  hr = g_pDSBPrimary->SetFormat(&format);
  if (FAILED(hr)) {
    g_Log.Printf("  InitDirectSound error: SetFormat returned %x\n", unsigned(hr));
    return hr;
  }
  return S_OK;
}

// The pointers are nulled as they are released, so the null checks in the other functions hold
// afterwards and a second call releases nothing twice. COM is closed last, after the interfaces
// have gone.
HRESULT ReleaseDirectSound() {
  g_Log.Printf(" Release g_pDSBPrimary\n");
  if (g_pDSBPrimary) g_pDSBPrimary->Release();
  g_pDSBPrimary = nullptr;
  g_Log.Printf(" Release g_pDSListener\n");
  if (g_pDSListener) g_pDSListener->Release();
  g_pDSListener = nullptr;
  g_Log.Printf(" Release g_pDS\n");
  if (g_pDS) g_pDS->Release();
  g_pDS = nullptr;
  CoUninitialize();
  return S_OK;
}

IDirectSound8* GetDirectSound() { return g_pDS; }

void GetSoundDeviceBufferCaps(DSCAPS* caps) {
  // GetCaps needs the size set beforehand. Without a device the other fields stay as the caller
  // passed them, which is why InitDirectSound zeroes its structure.
  caps->dwSize = sizeof(DSCAPS);
  if (!g_pDS) return;
  const HRESULT hr = g_pDS->GetCaps(caps);
  if (FAILED(hr)) g_Log.Printf("  GetSoundDeviceBufferCaps error: GetCaps returned %x\n", unsigned(hr));
}

// The value packs two things: the speaker arrangement and, above it, the geometry. The geometry is
// looked at for stereo only; one that isn't listed adds no second sentence.
std::string SpeakerConfigText(DWORD config) {
  switch (DSSPEAKER_CONFIG(config)) {
    case DSSPEAKER_DIRECTOUT:
      return "The audio is passed through directly, without being configured for speakers.";
    case DSSPEAKER_HEADPHONE: return "The audio is played through headphones.";
    case DSSPEAKER_MONO: return "The audio is played through a single speaker.";
    case DSSPEAKER_QUAD: return "The audio is played through quadraphonic speakers.";
    case DSSPEAKER_STEREO: {
      std::string text = "The audio is played through stereo speakers.\n";
      switch (DSSPEAKER_GEOMETRY(config)) {
        case DSSPEAKER_GEOMETRY_WIDE: text += "The speakers are directed over an arc of 20 degrees."; break;
        case DSSPEAKER_GEOMETRY_NARROW: text += "The speakers are directed over an arc of 10 degrees."; break;
        case DSSPEAKER_GEOMETRY_MIN: text += "The speakers are directed over an arc of 5 degrees."; break;
        case DSSPEAKER_GEOMETRY_MAX: text += "The speakers are directed over an arc of 180 degrees."; break;
        default: break;
      }
      return text;
    }
    case DSSPEAKER_SURROUND: return "The audio is played through surround speakers.";
    case DSSPEAKER_5POINT1:
      return "The audio is played through a speaker arrangement of five surround speakers with a subwoofer.";
    case DSSPEAKER_7POINT1:
      return "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer.";
    default: return "unknown speaker config";
  }
}

std::string GetSoundDeviceSpeakerConfig() {
  if (!g_pDS) return "unknown speaker config";
  DWORD config = 0;
  const HRESULT hr = g_pDS->GetSpeakerConfig(&config);
  if (FAILED(hr)) {
    g_Log.Printf("  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned %x\n", unsigned(hr));
    return "unknown speaker config";
  }
  return SpeakerConfigText(config);
}

// The factor is stored as well as sent, so that the next SetListenerParameters, which sends the
// full structure, doesn't put the old one back.
HRESULT SetDistanceFactor(float metresPerUnit) {
  if (!g_pDSListener) return E_FAIL;
  g_ListenerParams.flDistanceFactor = metresPerUnit;
  const HRESULT hr = g_pDSListener->SetDistanceFactor(metresPerUnit, DS3D_IMMEDIATE);
  if (FAILED(hr)) g_Log.Printf("  SetDistanceFactor error: SetDistanceFactor returned %x\n", unsigned(hr));
  return hr;
}

// Takes scene vectors and swaps y and z of each for DirectSound: (1, 2, 3) is sent as (1, 3, 2).
// The distance factor and the remaining fields come from the stored structure.
HRESULT SetListenerParameters(const D3DVECTOR& position, const D3DVECTOR& velocity, const D3DVECTOR& front,
                              const D3DVECTOR& top, float dopplerFactor) {
  if (!g_pDSListener) return E_FAIL;
  g_ListenerParams.dwSize = sizeof(DS3DLISTENER);
  g_ListenerParams.vPosition = SwapYZ(position);
  g_ListenerParams.vVelocity = SwapYZ(velocity);
  g_ListenerParams.vOrientFront = SwapYZ(front);
  g_ListenerParams.vOrientTop = SwapYZ(top);
  g_ListenerParams.flDopplerFactor = dopplerFactor;
  return g_pDSListener->SetAllParameters(&g_ListenerParams, DS3D_IMMEDIATE);
}

// The pointer is kept, not owned: the handler has to outlive the loads that report to it, or be
// replaced by null, which turns reporting off.
void SetSoundLoadingProgressHandler(SoundObject::CLoadingProgressHandler* handler) {
  g_pSoundLoadingProgressHandler = handler;
}

// ---- SoundObject -----------------------------------------------------------

SoundObject::SoundObject() {
  m_DS3DParams.dwSize = sizeof(DS3DBUFFER);
  g_SoundObjects.push_back(this);
}

// The reader belongs to the object. The 3D interface was queried from the buffer and holds its own
// reference, so both are released.
SoundObject::~SoundObject() {
  delete m_pReader;
  if (m_pDS3DBuffer) m_pDS3DBuffer->Release();
  if (m_pDSBuffer) m_pDSBuffer->Release();
  g_SoundObjects.remove(this);
}

// The file name or the resource id becomes the sound's name, such as "Sound id 12" when the file
// name is null or empty. It is set at the end, so a load that fails to create its buffer leaves
// the earlier name.
HRESULT SoundObject::Load(const char* fileName, WORD resourceId, int readerKind, bool is3D) {
  if (!g_pDS) {
    g_Log.Printf("  SoundObject error: No DirectSound interface\n");
    return E_FAIL;
  }
  const HRESULT hr = CreateStaticBuffer(resourceId, fileName, readerKind, is3D);
  if (FAILED(hr)) return hr;
  FillBuffer();
  DSBCAPS caps{};
  caps.dwSize = sizeof(caps);
  m_pDSBuffer->GetCaps(&caps);
  m_pReader->Close();
  if (fileName && *fileName) {
    m_strName = fileName;
  } else {
    char name[32];
    snprintf(name, sizeof(name), "Sound id %u", unsigned(resourceId));
    m_strName = name;
  }
  return S_OK;
}

// Whatever an earlier load left is freed first, so an object can be loaded again; after a failure
// the earlier sound is gone too. The listener is demanded for sounds without 3D as well.
HRESULT SoundObject::CreateStaticBuffer(WORD resourceId, const char* fileName, int readerKind, bool is3D) {
  if (!g_pDS || !g_pDSListener) {
    g_Log.Printf("  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface\n");
    return E_FAIL;
  }
  delete m_pReader;
  m_pReader = nullptr;
  if (m_pDS3DBuffer) m_pDS3DBuffer->Release();
  m_pDS3DBuffer = nullptr;
  if (m_pDSBuffer) m_pDSBuffer->Release();
  m_pDSBuffer = nullptr;

  if (readerKind == kWaveReader)
    m_pReader = new CWaveSoundRead();
  else if (readerKind == kOggReader)
    m_pReader = new COggSoundRead();
  else
    return E_FAIL;
  // The readers get an empty string, not null, when there is no file name.
  HRESULT hr = m_pReader->Open(resourceId, fileName ? fileName : "");
  if (FAILED(hr)) return hr;

  WAVEFORMATEX format{};
  m_pReader->GetFormat(&format);
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  // Without CTRLVOLUME the buffer would refuse SetVolume, and with it muting.
  desc.dwFlags = DSBCAPS_CTRLVOLUME;
  if (is3D) desc.dwFlags |= DSBCAPS_CTRL3D;
  if (!g_bAllowHardwareBuffers) desc.dwFlags |= DSBCAPS_LOCSOFTWARE;
  desc.dwBufferBytes = m_pReader->GetSize();
  desc.lpwfxFormat = &format;
  desc.guid3DAlgorithm = GUID_NULL;
  hr = g_pDS->CreateSoundBuffer(&desc, &m_pDSBuffer, nullptr);
  if (FAILED(hr)) {
    g_Log.Printf("  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer returned %x\n", unsigned(hr));
    return hr;
  }
  m_dwBufferBytes = desc.dwBufferBytes;
  // 352800 bytes at 176400 bytes a second last 2 seconds. A format that gives no byte rate yields
  // 0 instead of a division by zero.
  m_fDuration = format.nAvgBytesPerSec ? float(m_dwBufferBytes) / float(format.nAvgBytesPerSec) : 0.0f;
  if (is3D) {
    // This is a success code, so the FAILED check above lets it through. It has to be looked at
    // before QueryInterface overwrites hr.
    if (hr == DS_NO_VIRTUALIZATION)
      g_Log.Printf("  SoundObject::CreateStaticBuffer warning: CreateSoundBuffer returned DS_NO_VIRTUALIZATION\n");
    hr = m_pDSBuffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&m_pDS3DBuffer));
    if (FAILED(hr)) {
      g_Log.Printf("  SoundObject::CreateStaticBuffer error: QueryInterface returned %x\n", unsigned(hr));
      return hr;
    }
    // The current parameters are read first so that the write below changes the mode alone.
    // Failures of either call are logged but don't fail the load.
    m_DS3DParams.dwSize = sizeof(DS3DBUFFER);
    hr = m_pDS3DBuffer->GetAllParameters(&m_DS3DParams);
    if (FAILED(hr))
      g_Log.Printf("  SoundObject::CreateStaticBuffer error: GetAllParameters returned %x\n", unsigned(hr));
    m_DS3DParams.dwMode = DS3DMODE_NORMAL;
    hr = m_pDS3DBuffer->SetAllParameters(&m_DS3DParams, DS3D_IMMEDIATE);
    if (FAILED(hr))
      g_Log.Printf("  SoundObject::CreateStaticBuffer error: SetAllParameters returned %x\n", unsigned(hr));
  }
  return S_OK;
}

// Decodes the whole sound into memory before locking the buffer, so the lock is held just for one
// copy and a read error leaves the buffer untouched.
HRESULT SoundObject::FillBuffer() {
  if (!m_pReader || !m_pDSBuffer) return E_FAIL;
  const uint32_t size = m_pReader->GetSize();
  // The trailing () zeroes the block, which keeps the part a reader doesn't deliver silent. An
  // empty sound still gets one byte.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size ? size : 1]());
  if (!block) {
    g_Log.Printf("  SoundObject::FillBuffer error: new() returned NULL\n");
    return E_OUTOFMEMORY;
  }
  uint32_t remaining = size, at = 0;
  while (remaining > 0) {
    uint32_t delivered = 0;
    // Reading in pieces lets the progress handler be called in between: 250000 bytes take at least
    // three reads, of at most 100000, 100000 and 50000.
    const HRESULT hr = m_pReader->Read(std::min<uint32_t>(remaining, 100000), block.get() + at, &delivered);
    if (FAILED(hr)) return hr;
    // A reader that announced more than it can decode: the rest stays
    // silent.
    if (delivered == 0) break;
    // Keeps the unsigned remainder from wrapping below zero, should a reader report more than was
    // asked for.
    delivered = std::min(delivered, remaining);
    remaining -= delivered;
    at += delivered;
    if (g_pSoundLoadingProgressHandler) g_pSoundLoadingProgressHandler->OnProgress(0, 0);
  }
  // Back to the start, so that the next fill doesn't begin at the end of the data.
  m_pReader->Reset();
  void* part1 = nullptr;
  DWORD bytes1 = 0;
  // A lock from offset 0 over the whole buffer can't wrap round its end, so no second part is
  // asked for.
  const HRESULT hr = m_pDSBuffer->Lock(0, m_dwBufferBytes, &part1, &bytes1, nullptr, nullptr, 0);
  if (FAILED(hr)) {
    g_Log.Printf("  SoundObject::FillBuffer error: m_pDSBuffer->Lock returned %x\n", unsigned(hr));
    return hr;
  }
  memcpy(part1, block.get(), std::min<DWORD>(bytes1, m_dwBufferBytes));
  m_pDSBuffer->Unlock(part1, bytes1, nullptr, 0);
  return S_OK;
}

// Having no buffer counts as success here; StartBuffer checks for that itself.
HRESULT SoundObject::RestoreBuffers() {
  if (!m_pDSBuffer) return S_OK;
  DWORD status = 0;
  HRESULT hr = m_pDSBuffer->GetStatus(&status);
  if (FAILED(hr)) {
    g_Log.Printf("  SoundObject::RestoreBuffers error: m_pDSBuffer->GetStatus returned %x\n", unsigned(hr));
    return hr;
  }
  if (status & DSBSTATUS_BUFFERLOST) {
    // Bounded: a device that never gives the buffer back leaves it silent.
    for (int attempt = 0; attempt < 100; ++attempt) {
      // The calling thread waits here, 10 ms for each attempt that finds the buffer still lost, so
      // about a second at the most over the 100 attempts.
      if (m_pDSBuffer->Restore() == DSERR_BUFFERLOST) Sleep(10);
      if (m_pDSBuffer->Restore() == DS_OK) break;
    }
    // Restore gives back the memory but not what was in it, so the samples have to be written
    // again.
    hr = FillBuffer();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// A looping buffer doesn't stop by itself, so Update finds it playing and leaves its count of 1
// alone.
HRESULT SoundObject::PlayBuffer(bool loop) { return StartBuffer(loop ? DSBPLAY_LOOPING : 0, 1); }

HRESULT SoundObject::PlayBuffer(uint32_t plays) { return StartBuffer(0, plays); }

// A buffer already playing starts over from its beginning and keeps its
// count of plays; a stopped one starts with the given flags and count.
HRESULT SoundObject::StartBuffer(DWORD playFlags, uint32_t plays) {
  if (!m_pDSBuffer) return E_FAIL;
  HRESULT hr = RestoreBuffers();
  if (FAILED(hr)) return hr;
  DWORD status = 0;
  hr = m_pDSBuffer->GetStatus(&status);
  if (FAILED(hr)) {
    g_Log.Printf("  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus returned %x\n", unsigned(hr));
    return hr;
  }
  if (status & DSBSTATUS_PLAYING) {
    // Returning before Play is what keeps the earlier flags: a looping sound asked to play once is
    // rewound and goes on looping.
    m_pDSBuffer->SetCurrentPosition(0);
    m_bStarted = 1;
    return S_OK;
  }
  hr = m_pDSBuffer->Play(0, 0, playFlags);
  if (FAILED(hr)) return hr;
  // Set only once Play has succeeded, so a failed start leaves the earlier count.
  m_nPlaysLeft = plays;
  m_bStarted = 1;
  return S_OK;
}

HRESULT SoundObject::Stop() {
  if (!m_pDSBuffer) return E_FAIL;
  HRESULT hr = m_pDSBuffer->Stop();
  if (FAILED(hr)) return hr;
  m_bStarted = 0;
  // DirectSound's Stop keeps the play position; without the rewind the next Play would go on from
  // the middle.
  return m_pDSBuffer->SetCurrentPosition(0);
}

bool SoundObject::IsPlaying() {
  if (!m_pDSBuffer) return false;
  // Starts at 0 so that a failed GetStatus reads as not playing.
  DWORD status = 0;
  m_pDSBuffer->GetStatus(&status);
  return (status & DSBSTATUS_PLAYING) != 0;
}

// The volume is remembered before anything can fail, so one set while muted or before loading
// isn't lost: ToggleMute applies it on unmuting. While muted the answer is E_FAIL, though the
// value was taken.
HRESULT SoundObject::SetVolume(uint32_t volume) {
  m_nVolume = volume;
  if (!m_pDSBuffer) return E_FAIL;
  uint32_t v = volume;
  // Maps 0 to 100 onto the range from low to high. With 20 and 80, a volume of 25 becomes 20 +
  // 0.25 * 60 = 35. The default range of 0 to 100 needs no mapping.
  if (m_nVolumeLow != 0 || m_nVolumeHigh != 100)
    v = uint32_t(float(m_nVolumeLow) + (float(volume) / 100.0f) * (float(m_nVolumeHigh) - float(m_nVolumeLow)));
  if (m_bMuted) return E_FAIL;
  const HRESULT hr = m_pDSBuffer->SetVolume(VolumeToMillibels(int(v)));
  if (FAILED(hr)) g_Log.Printf("  SoundObject::SetVolume error: SetVolume returned %x\n", unsigned(hr));
  return hr;
}

HRESULT SoundObject::SetObjectProperties(const D3DVECTOR& position, const D3DVECTOR& velocity, float minDistance,
                                         float maxDistance) {
  if (!m_pDS3DBuffer) return E_FAIL;
  m_DS3DParams.vPosition = SwapYZ(position);
  m_DS3DParams.vVelocity = SwapYZ(velocity);
  m_DS3DParams.flMinDistance = minDistance;
  m_DS3DParams.flMaxDistance = maxDistance;
  // Deferred settings take effect when the listener commits them, which lets changes to several
  // sounds be applied together.
  const HRESULT hr = m_pDS3DBuffer->SetAllParameters(&m_DS3DParams, m_bDeferred3D ? DS3D_DEFERRED : DS3D_IMMEDIATE);
  if (FAILED(hr))
    g_Log.Printf("  SoundObject::SetObjectProperties error: SetAllParameters returned %x\n", unsigned(hr));
  return hr;
}

void SoundObject::SetPosition(float x, float y, float z) {
  // Arguments are swapped to (x, z, y) as in SwapYZ. The stored parameters aren't changed, so the
  // next SetObjectProperties replaces this position with its own.
  if (m_pDS3DBuffer) m_pDS3DBuffer->SetPosition(x, z, y, DS3D_IMMEDIATE);
}

// Counts a play as done when the buffer is found stopped. With 3 plays, the first end leaves 2 and
// restarts, the second leaves 1 and restarts, and the third leaves 0 and the sound stays silent.
void SoundObject::Update() {
  if (m_nPlaysLeft == 0) return;
  if (m_pDSBuffer && IsPlaying()) return;
  --m_nPlaysLeft;
  if (m_nPlaysLeft != 0) PlayBuffer(m_nPlaysLeft);
}

void SoundObject::UpdateAll() {
  // No sound may be created or destroyed from within Update, since both change the list being
  // walked.
  for (SoundObject* sound : g_SoundObjects) sound->Update();
}

void SoundObject::ToggleMute() {
  if (m_bMuted) {
    // Cleared before the call because SetVolume refuses to touch a muted buffer.
    m_bMuted = 0;
    SetVolume(m_nVolume);
  } else {
    // Goes to the buffer directly, past SetVolume, so that m_nVolume keeps the level to return to.
    if (m_pDSBuffer) m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
    m_bMuted = 1;
  }
}

// Flips each sound by its own state: one that was already muted alone becomes audible while the
// others fall silent.
void SoundObject::ToggleMuteAll() {
  for (SoundObject* sound : g_SoundObjects) sound->ToggleMute();
}
