// DirectShow, as far as a program plays a music file: a filter graph that
// renders one file, runs and stops it, seeks, reports position and duration,
// sets the volume and tells when the file has played to its end. Files are
// opened and decoded with FFmpeg's libraries (any container and audio codec
// they know) and heard through this platform's DirectSound layer.
// Also the COM calls that go with it: CoInitialize and CoUninitialize (a
// counter, nothing else) and CoCreateInstance for the filter graph alone.
//
// Does: one audio stream per file (the best one FFmpeg finds), resampled to
//   44100 Hz 16-bit stereo, also where the stream changes its channels, rate
//   or sample format on the way; seeking to any time; completion
//   (EC_COMPLETE) once the last decoded sample has been played; IVideoWindow
//   answers for a file with a video stream so that its window can be kept
//   hidden; Abort, which makes a RenderFile under way give up at once;
//   limits on opening a file: the bytes read, the opening thread's processor
//   time (not the time a busy machine keeps it waiting) and, far above that,
//   the wall clock for reads that block; a read that blocks (a network
//   folder that stalls) holds up no call of the graph, nor its end, which
//   gives the read up and leaves it to the thread that reads the file.
// Does not: open anything but a local regular file (no pipes, devices or
//   URLs: FFmpeg gets the file protocol only), read containers other than
//   the usual music ones (MP3, Ogg, FLAC, WAVE, WMA/ASF, AAC, MP4/M4A,
//   Matroska/WebM, AIFF, AU, CAF, WavPack, APE, Musepack, TTA and AVI; no
//   playlists or streaming manifests), show video (video streams are never
//   decoded), build graphs from filters, enumerate or connect pins, play
//   lists (the playlist argument must be null), pause (Pause fails with
//   E_NOTIMPL), rates, or any event but completion.
#pragma once

#include "win32/com.h"
#include "windows.h"

typedef double REFTIME;
typedef long OAEVENT;
typedef long OAFilterState;
#define OATRUE (-1)
#define OAFALSE 0

#define EC_COMPLETE 0x01
#define VFW_E_NOT_FOUND MAKE_HRESULT(1, 4, 0x0216)
#define VFW_E_UNSUPPORTED_STREAM MAKE_HRESULT(1, 4, 0x0265)
#define VFW_E_CANNOT_RENDER MAKE_HRESULT(1, 4, 0x0257)
#define VFW_E_WRONG_STATE MAKE_HRESULT(1, 4, 0x0227)
#define VFW_E_TIMEOUT MAKE_HRESULT(1, 4, 0x022E)
#define REGDB_E_CLASSNOTREG MAKE_HRESULT(1, 4, 0x0154)

#define CLSCTX_INPROC_SERVER 0x1

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// This layer's own identifiers.
DEFINE_GUID(CLSID_FilterGraph, 0xd5d50001, 0xd500, 0x4d00, 0x90, 0, 0, 0, 0, 0, 0, 1);
DEFINE_GUID(IID_IGraphBuilder, 0xd5d50001, 0xd500, 0x4d00, 0x90, 0, 0, 0, 0, 0, 0, 2);
DEFINE_GUID(IID_IMediaControl, 0xd5d50001, 0xd500, 0x4d00, 0x90, 0, 0, 0, 0, 0, 0, 3);
DEFINE_GUID(IID_IMediaEvent, 0xd5d50001, 0xd500, 0x4d00, 0x90, 0, 0, 0, 0, 0, 0, 4);
DEFINE_GUID(IID_IMediaPosition, 0xd5d50001, 0xd500, 0x4d00, 0x90, 0, 0, 0, 0, 0, 0, 5);
DEFINE_GUID(IID_IBasicAudio, 0xd5d50001, 0xd500, 0x4d00, 0x90, 0, 0, 0, 0, 0, 0, 6);
DEFINE_GUID(IID_IVideoWindow, 0xd5d50001, 0xd500, 0x4d00, 0x90, 0, 0, 0, 0, 0, 0, 7);

DECLARE_INTERFACE_(IGraphBuilder, IUnknown) {
  // file: a path in wide characters, converted to UTF-8 for the file system;
  // U+DC80 to U+DCFF stand for the bytes 0x80 to 0xFF of a name that is not
  // UTF-8, so that any name reaches the file system byte for byte.
  // VFW_E_TIMEOUT: opening the file took a minute in all (its reads
  // blocked; one still under way is given up then); it may open another
  // time. A file whose open takes more
  // than seconds of the opening thread's work fails as not music instead:
  // it would take that work at every try.
  STDMETHOD(RenderFile)(LPCWSTR file, LPCWSTR playList) PURE;
  // May be called from any thread: a RenderFile under way, and any later one
  // on this graph, gives up with E_ABORT; so do the reads of a graph that
  // plays (its sound ends there).
  STDMETHOD(Abort)(THIS) PURE;
};

DECLARE_INTERFACE_(IMediaControl, IUnknown) {
  // Running from now on; the sound follows as soon as the graph's thread has
  // decoded from the position.
  STDMETHOD(Run)(THIS) PURE;
  STDMETHOD(Pause)(THIS) PURE;
  // Stops output; the position stays where it was.
  STDMETHOD(Stop)(THIS) PURE;
  STDMETHOD(GetState)(long timeout, OAFilterState* state) PURE;
};

DECLARE_INTERFACE_(IMediaEvent, IUnknown) {
  // Waits up to timeout milliseconds (INFINITE: for ever) for the file to
  // play to its end: S_OK with EC_COMPLETE, or E_ABORT when the time passed
  // first. Each completion is reported once.
  STDMETHOD(WaitForCompletion)(long timeout, long* eventCode) PURE;
};

DECLARE_INTERFACE_(IMediaPosition, IUnknown) {
  STDMETHOD(get_Duration)(REFTIME * length) PURE;
  STDMETHOD(put_CurrentPosition)(REFTIME time) PURE;
  STDMETHOD(get_CurrentPosition)(REFTIME * time) PURE;
};

DECLARE_INTERFACE_(IBasicAudio, IUnknown) {
  // Hundredths of a decibel, -10000 to 0.
  STDMETHOD(put_Volume)(long volume) PURE;
  STDMETHOD(get_Volume)(long* volume) PURE;
};

DECLARE_INTERFACE_(IVideoWindow, IUnknown) {
  STDMETHOD(put_AutoShow)(long autoShow) PURE;
  STDMETHOD(get_AutoShow)(long* autoShow) PURE;
};

HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();
// Only CLSID_FilterGraph, in process, without an outer object.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object);
