// The shell's rules as plain functions over values: the settings it declares
// and how it reads them, the defaults a product takes from the hardware, the
// monitor's aspect ratio and the letterbox of widescreen emulation, the gamma
// curve, the overlay's font scale, the loading percentage, the language
// setting and the check that a translated format asks for the arguments of
// the English one. The application object applies them.
#pragma once

#include <cstdint>
#include <string>

#include "d3d8.h"
#include "d3dapp/GraphicsUtils.h"

class CRegistryTree;

namespace shell {

// An int setting: its value when it is stored as an int (type code 2), else
// 0 (absent, or of another type).
int ReadIntSetting(const CRegistryTree& settings, const char* name);
void SetIntSetting(CRegistryTree& settings, const char* name, int value);

// The application's settings with their defaults, in declaration order; a
// declaration replaces what the tree held under that name.
void DeclareApplicationSettings(CRegistryTree& settings);

// What the hardware says for a product's defaults.
struct HardwareFacts {
  uint32_t vendorId;            // PCI vendor of the first adapter
  int pixelShaderNumber;        // major x 10 + minor: 1.4 is 14
  uint32_t freeVideoMemoryMB;   // free video memory, MB
};
// The two display-adapter makers whose cards (with pixel shaders 1.4 or
// later) get the higher quality levels and 1024 x 768.
constexpr uint32_t kListedVendors[2] = {0x10DE, 0x1002};
bool IsListedVendor(uint32_t vendorId);
// "GraphicsQuality", "UseDesktopRes", "ModeWidth", "ModeHeight",
// "ModeFormat" from the hardware, and the product's volumes (music 50,
// sounds 100).
void DeclareHardwareSettings(CRegistryTree& settings, const HardwareFacts& facts);

// The benchmark's overrides: the mode from "WxH" (kept as it was when the
// text does not parse, which is logged), format 22, and the three switches.
void ApplyBenchmarkSettings(CRegistryTree& settings, const std::string& resolution, bool disableSound,
                            bool disableMusic, bool highQualityTextures);

// The monitor's aspect ratio by "MonitorAspectRatio": 0 5:4, 1 4:3, 2 16:9,
// 3 16:10, 4 the desktop's width / height (outside 1.0 to 2.0: logged, 4/3);
// any other code keeps current.
float MonitorAspectRatio(int code, unsigned desktopWidth, unsigned desktopHeight, float current);
// Whether "WidescreenMode" switches emulation on for this monitor: only a
// monitor narrower than 16:10 gets it.
bool WantsWidescreenEmulation(int widescreenMode, int aspectCode, unsigned desktopWidth, unsigned desktopHeight);
// A 16:10 picture as wide as the full viewport, centred vertically, on a
// monitor of the given aspect ratio.
D3DVIEWPORT8 LetterboxViewport(const D3DVIEWPORT8& full, float monitorAspect);

// "GammaControl" 0..100 as a gamma factor 0.5..1.5; 50 leaves the ramp alone.
struct GammaChoice {
  bool apply;
  float g;
  GammaCurve curve;  // the power curve above 1.0, else the linear scale
};
GammaChoice ChooseGamma(int gammaControl);

// The overlay's width factor by back-buffer width: up to 640, 800, 1024 and
// 1280 (each bound inclusive) the four factors in turn, wider 1.0.
float FontScale(unsigned backBufferWidth, const float factors[4]);
constexpr float kFontScales[4] = {1.5f, 1.35f, 1.2f, 1.1f};

// The loading percentage, truncated in single precision. A total of 0
// counts as 0 % (no division by zero); more steps than the total give more
// than 100, which is never drawn.
unsigned LoadingPercentage(unsigned step, unsigned total);

// The reader of a sound file by its name: RIFF WAVE (0) for a name longer
// than four characters ending in ".wav" or ".WAV", else Ogg Vorbis (1).
int SoundReaderKind(const char* fileName);

// True when the two printf formats ask for the same conversions in the same
// order (flags, width, precision, length and letter alike; "%%" is text).
// A translated format that differs would read arguments that are not there.
bool SameConversions(const std::string& format, const std::string& reference);

}  // namespace shell
