// DirectSound 8 over OpenAL Soft: the device, its primary buffer with the 3D
// listener, and secondary buffers (static or written while they play), each
// with an optional 3D interface.
//
// Does: enumerate OpenAL's output devices; create the device on the default
//   output; report caps and a stereo speaker configuration; a primary buffer
//   whose volume is the listener's gain and whose format is remembered; PCM
//   secondary buffers (8 or 16 bit, mono or stereo, any rate) with Lock and
//   Unlock at any time, Play (once or looping), Stop, play and write cursors,
//   status and volume in hundredths of a decibel; 3D listener and 3D buffers
//   (position, velocity, orientation, minimum and maximum distance, rolloff,
//   Doppler and distance factors, normal, head-relative and disabled modes,
//   immediate or deferred settings). DirectSound's left-handed coordinates
//   become OpenAL's right-handed ones by negating z.
//   A buffer plays through an OpenAL source given the buffer's memory whole,
//   which OpenAL loops or ends by itself. A buffer written while it plays
//   becomes a stream: from then on it is fed from its memory in short slices
//   queued a little ahead of the play cursor, so bytes written behind the
//   write cursor are heard on the next pass, as with DirectSound. A stream's
//   write cursor is the end of what is already queued; a whole buffer's is
//   25 ms past its play cursor. A stream whose feeder comes late runs dry:
//   its play cursor stays where the sound stopped, and it plays on from there
//   once fed again, after a dropout.
//   This layer's own, not DirectSound's (a program that asks for neither is
//   served as by DirectSound): a ring heard once (DSBCAPS_SILENCEPLAYED,
//   below), and its cursors counted without wrapping (IDirectSoundRing).
// Does not: hardware buffers or voice management (everything is mixed in
//   software; LOCHARDWARE is refused), pan, frequency changes, effects,
//   position notifications, sound cones (stored but not heard), capture,
//   full-duplex, speaker configuration changes, cooperative levels (every
//   level is accepted and nothing is exclusive), or lost buffers (OpenAL
//   never loses them, so Restore has nothing to do). 3D buffers must be mono,
//   as OpenAL only places mono sources.
#pragma once

#include "d3d8types.h"
#include "windows.h"

typedef float D3DVALUE;

// ---- wave formats ----------------------------------------------------------
#define WAVE_FORMAT_PCM 1

#pragma pack(push, 1)
typedef struct waveformat_tag {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
} WAVEFORMAT;

typedef struct pcmwaveformat_tag {
  WAVEFORMAT wf;
  WORD wBitsPerSample;
} PCMWAVEFORMAT;

typedef struct tWAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
} WAVEFORMATEX, *LPWAVEFORMATEX;
#pragma pack(pop)
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is an 18-byte record");
static_assert(sizeof(PCMWAVEFORMAT) == 16, "PCMWAVEFORMAT is a 16-byte record");

// ---- results ---------------------------------------------------------------
#define DS_OK S_OK
#define DS_NO_VIRTUALIZATION MAKE_HRESULT(0, 0x878, 10)
#define DSERR_ALLOCATED MAKE_HRESULT(1, 0x878, 10)
#define DSERR_CONTROLUNAVAIL MAKE_HRESULT(1, 0x878, 30)
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_INVALIDCALL MAKE_HRESULT(1, 0x878, 50)
#define DSERR_GENERIC E_FAIL
#define DSERR_PRIOLEVELNEEDED MAKE_HRESULT(1, 0x878, 70)
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_BADFORMAT MAKE_HRESULT(1, 0x878, 100)
#define DSERR_UNSUPPORTED E_NOTIMPL
#define DSERR_NODRIVER MAKE_HRESULT(1, 0x878, 120)
#define DSERR_BUFFERLOST MAKE_HRESULT(1, 0x878, 150)
#define DSERR_UNINITIALIZED MAKE_HRESULT(1, 0x878, 170)
#define DSERR_NOINTERFACE E_NOINTERFACE

// ---- flags -----------------------------------------------------------------
#define DSSCL_NORMAL 1
#define DSSCL_PRIORITY 2
#define DSSCL_EXCLUSIVE 3
#define DSSCL_WRITEPRIMARY 4

#define DSCAPS_PRIMARYMONO 0x00000001u
#define DSCAPS_PRIMARYSTEREO 0x00000002u
#define DSCAPS_PRIMARY8BIT 0x00000004u
#define DSCAPS_PRIMARY16BIT 0x00000008u
#define DSCAPS_CONTINUOUSRATE 0x00000010u
#define DSCAPS_EMULDRIVER 0x00000020u
#define DSCAPS_CERTIFIED 0x00000040u
#define DSCAPS_SECONDARYMONO 0x00000100u
#define DSCAPS_SECONDARYSTEREO 0x00000200u
#define DSCAPS_SECONDARY8BIT 0x00000400u
#define DSCAPS_SECONDARY16BIT 0x00000800u

#define DSBCAPS_PRIMARYBUFFER 0x00000001u
#define DSBCAPS_STATIC 0x00000002u
#define DSBCAPS_LOCHARDWARE 0x00000004u
#define DSBCAPS_LOCSOFTWARE 0x00000008u
#define DSBCAPS_CTRL3D 0x00000010u
#define DSBCAPS_CTRLFREQUENCY 0x00000020u
#define DSBCAPS_CTRLPAN 0x00000040u
#define DSBCAPS_CTRLVOLUME 0x00000080u
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100u
#define DSBCAPS_CTRLFX 0x00000200u
#define DSBCAPS_STICKYFOCUS 0x00004000u
#define DSBCAPS_GLOBALFOCUS 0x00008000u
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000u
#define DSBCAPS_MUTE3DATMAXDISTANCE 0x00020000u
#define DSBCAPS_LOCDEFER 0x00040000u
// This layer's own (a bit DirectSound leaves unused): a ring heard once. The
// buffer is a stream from its first Play on, and the layer silences each part
// of its memory as it queues it, so that a writer held up (or at its end)
// leaves a ring that sounds silence, never a part heard again, however many
// passes go by; what is written ahead of the write cursor is heard once.
// Stopped, the part it had queued past its play cursor is not heard. Such a
// buffer gives IDirectSoundRing.
#define DSBCAPS_SILENCEPLAYED 0x80000000u

#define DSBPLAY_LOOPING 0x00000001u

#define DSBSTATUS_PLAYING 0x00000001u
#define DSBSTATUS_BUFFERLOST 0x00000002u
#define DSBSTATUS_LOOPING 0x00000004u
#define DSBSTATUS_LOCHARDWARE 0x00000008u
#define DSBSTATUS_LOCSOFTWARE 0x00000010u
#define DSBSTATUS_TERMINATED 0x00000020u

#define DSBLOCK_FROMWRITECURSOR 0x00000001u
#define DSBLOCK_ENTIREBUFFER 0x00000002u

#define DSBVOLUME_MIN (-10000)
#define DSBVOLUME_MAX 0

#define DSBSIZE_MIN 4
#define DSBSIZE_MAX 0x0FFFFFFF

#define DS3D_IMMEDIATE 0x00000000u
#define DS3D_DEFERRED 0x00000001u

#define DS3DMODE_NORMAL 0x00000000u
#define DS3DMODE_HEADRELATIVE 0x00000001u
#define DS3DMODE_DISABLE 0x00000002u

#define DS3D_DEFAULTDISTANCEFACTOR 1.0f
#define DS3D_DEFAULTROLLOFFFACTOR 1.0f
#define DS3D_DEFAULTDOPPLERFACTOR 1.0f
#define DS3D_DEFAULTMINDISTANCE 1.0f
#define DS3D_DEFAULTMAXDISTANCE 1000000000.0f
#define DS3D_DEFAULTCONEANGLE 360
#define DS3D_DEFAULTCONEOUTSIDEVOLUME DSBVOLUME_MAX

#define DSSPEAKER_DIRECTOUT 0x00000000u
#define DSSPEAKER_HEADPHONE 0x00000001u
#define DSSPEAKER_MONO 0x00000002u
#define DSSPEAKER_QUAD 0x00000003u
#define DSSPEAKER_STEREO 0x00000004u
#define DSSPEAKER_SURROUND 0x00000005u
#define DSSPEAKER_5POINT1 0x00000006u
#define DSSPEAKER_7POINT1 0x00000007u
#define DSSPEAKER_GEOMETRY_MIN 0x00000005u
#define DSSPEAKER_GEOMETRY_NARROW 0x0000000Au
#define DSSPEAKER_GEOMETRY_WIDE 0x00000014u
#define DSSPEAKER_GEOMETRY_MAX 0x000000B4u
#define DSSPEAKER_COMBINED(c, g) ((DWORD)(((BYTE)(c)) | ((DWORD)((BYTE)(g))) << 16))
#define DSSPEAKER_CONFIG(a) ((BYTE)(a))
#define DSSPEAKER_GEOMETRY(a) ((BYTE)(((DWORD)(a) >> 16) & 0x00FF))

// ---- records ---------------------------------------------------------------
typedef struct _DSCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMinSecondarySampleRate;
  DWORD dwMaxSecondarySampleRate;
  DWORD dwPrimaryBuffers;
  DWORD dwMaxHwMixingAllBuffers;
  DWORD dwMaxHwMixingStaticBuffers;
  DWORD dwMaxHwMixingStreamingBuffers;
  DWORD dwFreeHwMixingAllBuffers;
  DWORD dwFreeHwMixingStaticBuffers;
  DWORD dwFreeHwMixingStreamingBuffers;
  DWORD dwMaxHw3DAllBuffers;
  DWORD dwMaxHw3DStaticBuffers;
  DWORD dwMaxHw3DStreamingBuffers;
  DWORD dwFreeHw3DAllBuffers;
  DWORD dwFreeHw3DStaticBuffers;
  DWORD dwFreeHw3DStreamingBuffers;
  DWORD dwTotalHwMemBytes;
  DWORD dwFreeHwMemBytes;
  DWORD dwMaxContigFreeHwMemBytes;
  DWORD dwUnlockTransferRateHwBuffers;
  DWORD dwPlayCpuOverheadSwBuffers;
  DWORD dwReserved1;
  DWORD dwReserved2;
} DSCAPS, *LPDSCAPS;
static_assert(sizeof(DSCAPS) == 96, "DSCAPS is a 96-byte record");

typedef struct _DSBCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwUnlockTransferRate;
  DWORD dwPlayCpuOverhead;
} DSBCAPS, *LPDSBCAPS;

typedef struct _DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;
  GUID guid3DAlgorithm;
} DSBUFFERDESC, *LPDSBUFFERDESC;
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;

typedef struct _DS3DBUFFER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  DWORD dwInsideConeAngle;
  DWORD dwOutsideConeAngle;
  D3DVECTOR vConeOrientation;
  LONG lConeOutsideVolume;
  D3DVALUE flMinDistance;
  D3DVALUE flMaxDistance;
  DWORD dwMode;
} DS3DBUFFER, *LPDS3DBUFFER;
typedef const DS3DBUFFER* LPCDS3DBUFFER;

typedef struct _DS3DLISTENER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  D3DVECTOR vOrientFront;
  D3DVECTOR vOrientTop;
  D3DVALUE flDistanceFactor;
  D3DVALUE flRolloffFactor;
  D3DVALUE flDopplerFactor;
} DS3DLISTENER, *LPDS3DLISTENER;
typedef const DS3DLISTENER* LPCDS3DLISTENER;

// ---- interface ids (this layer's own values) -------------------------------
DEFINE_GUID(GUID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
DEFINE_GUID(DS3DALG_DEFAULT, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
DEFINE_GUID(IID_IDirectSound8, 0x51d50001, 0x5100, 0x4d00, 0x80, 0, 0, 0, 0, 0, 0, 1);
DEFINE_GUID(IID_IDirectSoundBuffer, 0x51d50001, 0x5100, 0x4d00, 0x80, 0, 0, 0, 0, 0, 0, 2);
DEFINE_GUID(IID_IDirectSound3DListener, 0x51d50001, 0x5100, 0x4d00, 0x80, 0, 0, 0, 0, 0, 0, 3);
DEFINE_GUID(IID_IDirectSound3DBuffer, 0x51d50001, 0x5100, 0x4d00, 0x80, 0, 0, 0, 0, 0, 0, 4);
DEFINE_GUID(IID_IDirectSoundRing, 0x51d50001, 0x5100, 0x4d00, 0x80, 0, 0, 0, 0, 0, 0, 5);
#define IID_IDirectSound3DListener8 IID_IDirectSound3DListener
#define IID_IDirectSound3DBuffer8 IID_IDirectSound3DBuffer

// ---- interfaces ------------------------------------------------------------
struct IDirectSoundBuffer;

DECLARE_INTERFACE_(IDirectSound8, IUnknown) {
  // outer must be null. desc->lpwfxFormat must be null for the primary buffer
  // and a PCM format for a secondary one.
  STDMETHOD(CreateSoundBuffer)(LPCDSBUFFERDESC desc, IDirectSoundBuffer * *buffer, IUnknown * outer) PURE;
  STDMETHOD(GetCaps)(LPDSCAPS caps) PURE;
  STDMETHOD(SetCooperativeLevel)(HWND window, DWORD level) PURE;
  STDMETHOD(GetSpeakerConfig)(LPDWORD config) PURE;
};
typedef IDirectSound8* LPDIRECTSOUND8;

DECLARE_INTERFACE_(IDirectSoundBuffer, IUnknown) {
  STDMETHOD(GetCaps)(LPDSBCAPS caps) PURE;
  // Byte offsets into the buffer; either pointer may be null.
  STDMETHOD(GetCurrentPosition)(LPDWORD play, LPDWORD write) PURE;
  STDMETHOD(GetFormat)(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) PURE;
  STDMETHOD(GetVolume)(LPLONG volume) PURE;
  STDMETHOD(GetStatus)(LPDWORD status) PURE;
  STDMETHOD(Lock)(DWORD offset, DWORD bytes, LPVOID * part1, LPDWORD bytes1, LPVOID * part2, LPDWORD bytes2,
                  DWORD flags) PURE;
  STDMETHOD(Play)(DWORD reserved, DWORD priority, DWORD flags) PURE;
  STDMETHOD(SetCurrentPosition)(DWORD position) PURE;
  STDMETHOD(SetFormat)(LPCWAVEFORMATEX format) PURE;
  STDMETHOD(SetVolume)(LONG volume) PURE;
  STDMETHOD(Stop)(THIS) PURE;
  STDMETHOD(Unlock)(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) PURE;
  STDMETHOD(Restore)(THIS) PURE;
};
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;
typedef IDirectSoundBuffer IDirectSoundBuffer8;

DECLARE_INTERFACE_(IDirectSound3DListener, IUnknown) {
  STDMETHOD(GetAllParameters)(LPDS3DLISTENER params) PURE;
  STDMETHOD(GetDistanceFactor)(D3DVALUE * factor) PURE;
  STDMETHOD(GetPosition)(D3DVECTOR * position) PURE;
  STDMETHOD(SetAllParameters)(LPCDS3DLISTENER params, DWORD apply) PURE;
  STDMETHOD(SetDistanceFactor)(D3DVALUE factor, DWORD apply) PURE;
  STDMETHOD(SetDopplerFactor)(D3DVALUE factor, DWORD apply) PURE;
  STDMETHOD(SetOrientation)(D3DVALUE xFront, D3DVALUE yFront, D3DVALUE zFront, D3DVALUE xTop, D3DVALUE yTop,
                            D3DVALUE zTop, DWORD apply) PURE;
  STDMETHOD(SetPosition)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) PURE;
  STDMETHOD(SetRolloffFactor)(D3DVALUE factor, DWORD apply) PURE;
  STDMETHOD(SetVelocity)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) PURE;
  // Applies every deferred setting of the listener and of all 3D buffers.
  STDMETHOD(CommitDeferredSettings)(THIS) PURE;
};
typedef IDirectSound3DListener* LPDIRECTSOUND3DLISTENER;
typedef IDirectSound3DListener IDirectSound3DListener8;

DECLARE_INTERFACE_(IDirectSound3DBuffer, IUnknown) {
  STDMETHOD(GetAllParameters)(LPDS3DBUFFER params) PURE;
  STDMETHOD(GetPosition)(D3DVECTOR * position) PURE;
  STDMETHOD(SetAllParameters)(LPCDS3DBUFFER params, DWORD apply) PURE;
  STDMETHOD(SetMaxDistance)(D3DVALUE distance, DWORD apply) PURE;
  STDMETHOD(SetMinDistance)(D3DVALUE distance, DWORD apply) PURE;
  STDMETHOD(SetMode)(DWORD mode, DWORD apply) PURE;
  STDMETHOD(SetPosition)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) PURE;
  STDMETHOD(SetVelocity)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) PURE;
};
typedef IDirectSound3DBuffer* LPDIRECTSOUND3DBUFFER;
typedef IDirectSound3DBuffer IDirectSound3DBuffer8;

// This layer's own, from a buffer made with DSBCAPS_SILENCEPLAYED: where its
// cursors are, as counts of bytes since it last started (Play while stopped,
// or SetCurrentPosition while playing), which never wrap. A count's place in
// the buffer is (where it started + the count) % its size. A writer back after
// any number of passes of the ring tells from them how far it really played,
// which the cursors' offsets cannot tell.
DECLARE_INTERFACE_(IDirectSoundRing, IUnknown) {
  // play: the bytes heard; write: the bytes queued for the mixer (the write
  // cursor). Stopped, both are where it stopped. Either may be null.
  STDMETHOD(GetCursorCounts)(ULONGLONG * play, ULONGLONG * write) PURE;
  // Writes bytes at a count's place in one step with the layer's queueing,
  // which Lock and Unlock are not: the layer never queues a part half
  // written, nor silences one written after it took its place. While the
  // buffer plays, bytes whose place was already taken (a count below the
  // write cursor's) are refused with DSERR_INVALIDCALL and nothing is
  // written: the writer looks at the counts again and writes past them.
  STDMETHOD(WriteAtCount)(ULONGLONG count, const void* data, DWORD bytes) PURE;
};
typedef IDirectSoundRing* LPDIRECTSOUNDRING;

// ---- entry points ----------------------------------------------------------
// guid null is the default output device, the only one offered. Fails with
// DSERR_NODRIVER when OpenAL opens no output.
HRESULT WINAPI DirectSoundCreate8(const GUID* device, LPDIRECTSOUND8* directSound, IUnknown* outer);

typedef BOOL(CALLBACK* LPDSENUMCALLBACKA)(GUID* guid, LPCSTR description, LPCSTR module, LPVOID context);
// The default device first (null GUID, "Primary Sound Driver"), then each of
// OpenAL's outputs by name; module is "OpenAL Soft" for each.
HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context);
