/*
 * Holds the decisions behind the shell's settings as free functions that work mostly on their
 * arguments, so the application object only passes values in and acts on the results. Defaults,
 * hardware-based choices and benchmark options are written into a settings tree through
 * SetIntSetting, and a later writer replaces what an earlier one stored. The other functions turn
 * setting codes and screen sizes into an aspect ratio, a letterbox, a gamma curve or a font scale,
 * or check file names and translated formats.
 */
#include "shell/ShellSettings.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform_utf8.h"
#include "settings/RegistryTree.h"
#include "utils/Log.h"

namespace shell {

// A missing entry and one of another type both read as 0, so a caller cannot tell them from a
// stored 0.
int ReadIntSetting(const CRegistryTree& settings, const char* name) {
  const auto& entries = settings.Entries();
  const auto it = entries.find(name);
  if (it == entries.end() || it->second.GetType() != CRegistryValue::kInt) return 0;
  return it->second.GetInt();
}

void SetIntSetting(CRegistryTree& settings, const char* name, int value) {
  settings.GetValue(name) = CRegistryValue(value);
}

// Values already in the tree are overwritten, so the user's stored settings must be read in after
// this. Two defaults are neutral codes: GammaControl 50 makes ChooseGamma apply nothing, and
// MonitorAspectRatio 4 takes the ratio from the desktop.
void DeclareApplicationSettings(CRegistryTree& settings) {
  static const struct {
    const char* name;
    int value;
  } kDefaults[] = {
      {"ShowBlackScreens", 1},        {"ShowFPS", 0},          {"GammaControl", 50},
      {"DisableOnMouseActivate", 1},  {"SoundsVolumePercentage", 100},
      {"MusicVolumePercentage", 100}, {"DisableSound", 0},     {"DisableMusic", 0},
      {"MonitorAspectRatio", 4},      {"WidescreenMode", 0},
  };
  for (const auto& setting : kDefaults) SetIntSetting(settings, setting.name, setting.value);
}

bool IsListedVendor(uint32_t vendorId) {
  for (uint32_t listed : kListedVendors)
    if (vendorId == listed) return true;
  return false;
}

void DeclareHardwareSettings(CRegistryTree& settings, const HardwareFacts& facts) {
  const uint32_t memory = facts.freeVideoMemoryMB;
  SetIntSetting(settings, "GraphicsQuality", 0);
  if (IsListedVendor(facts.vendorId) && facts.pixelShaderNumber >= 14) {
    SetIntSetting(settings, "UseDesktopRes", 0);
    // The bounds are strict: exactly 256 MB is level 3, exactly 64 MB level 1.
    if (memory > 256) {
      SetIntSetting(settings, "GraphicsQuality", 4);
      SetIntSetting(settings, "UseDesktopRes", 1);
    } else if (memory > 128) {
      SetIntSetting(settings, "GraphicsQuality", 3);
      SetIntSetting(settings, "UseDesktopRes", 1);
    } else if (memory > 64) {
      SetIntSetting(settings, "GraphicsQuality", 2);
    } else {
      SetIntSetting(settings, "GraphicsQuality", 1);
    }
    SetIntSetting(settings, "ModeWidth", 1024);
    SetIntSetting(settings, "ModeHeight", 768);
    SetIntSetting(settings, "ModeFormat", D3DFMT_X8R8G8B8);
  } else {
    // A listed vendor gets here only with a pixel shader number below 14, and so ends at level 0.
    // Another vendor reaches level 1 at most, however much memory it has.
    const bool otherCapable = !IsListedVendor(facts.vendorId) && facts.pixelShaderNumber >= 14 && memory > 64;
    SetIntSetting(settings, "GraphicsQuality", otherCapable ? 1 : 0);
    SetIntSetting(settings, "ModeWidth", 800);
    SetIntSetting(settings, "ModeHeight", 600);
    SetIntSetting(settings, "ModeFormat", D3DFMT_X8R8G8B8);
    SetIntSetting(settings, "UseDesktopRes", 0);
  }
  // Too little memory for 32-bit colour.
  if (memory < 16) SetIntSetting(settings, "ModeFormat", D3DFMT_R5G6B5);
  SetIntSetting(settings, "MusicVolumePercentage", 50);
  SetIntSetting(settings, "SoundsVolumePercentage", 100);
}

void ApplyBenchmarkSettings(CRegistryTree& settings, const std::string& resolution, bool disableSound,
                            bool disableMusic, bool highQualityTextures) {
  int width = 0, height = 0;
  // Both numbers must be read: "1280x720" sets the mode, while "1280" is logged and leaves width
  // and height as they were. The settings below are written either way.
  if (sscanf(resolution.c_str(), "%dx%d", &width, &height) != 2) {
    g_Log.Printf("ERROR: Can't get resolutions from option string \"%s\"", platform::EscapedText(resolution).c_str());
  } else {
    SetIntSetting(settings, "ModeWidth", width);
    SetIntSetting(settings, "ModeHeight", height);
  }
  SetIntSetting(settings, "ModeFormat", D3DFMT_X8R8G8B8);
  SetIntSetting(settings, "DisableSound", disableSound ? 1 : 0);
  SetIntSetting(settings, "DisableMusic", disableMusic ? 1 : 0);
  SetIntSetting(settings, "HighQualityTextures", highQualityTextures ? 1 : 0);
}

float MonitorAspectRatio(int code, unsigned desktopWidth, unsigned desktopHeight, float current) {
  switch (code) {
    case 0: return 1.25f;
    case 1: return 4.0f / 3.0f;
    case 2: return 16.0f / 9.0f;
    case 3: return 1.6f;
    case 4: {
      // A height of 0 gives infinity or NaN, both outside the range.
      const float ratio = float(desktopWidth) / float(desktopHeight);
      // The negated form also catches NaN, for which both comparisons are false. 1920x1080 passes
      // as 1.78; 3440x1440 gives 2.39 and falls back to 4:3.
      if (!(ratio >= 1.0f && ratio <= 2.0f)) {
        g_Log.Printf("Invalid aspect ratio detected: %f\n", double(ratio));
        return 4.0f / 3.0f;
      }
      return ratio;
    }
    default: return current;
  }
}

bool WantsWidescreenEmulation(int widescreenMode, int aspectCode, unsigned desktopWidth, unsigned desktopHeight) {
  if (widescreenMode == 0) return false;
  if (aspectCode == 0 || aspectCode == 1) return true;
  // The bound sits just under 16:10, so a 1920x1200 desktop (1.6) needs no emulation and a
  // 1280x1024 one (1.25) does.
  return aspectCode == 4 && float(desktopWidth) / float(desktopHeight) < 1.59f;
}

D3DVIEWPORT8 LetterboxViewport(const D3DVIEWPORT8& full, float monitorAspect) {
  D3DVIEWPORT8 letterbox = full;
  const float width = float(full.Width), height = float(full.Height);
  // Pixels of the viewport are not square when the mode's ratio differs from
  // the monitor's: the height a 16:10 picture takes is scaled by that.
  letterbox.Height = DWORD(width / 1.6f * (height / width * monitorAspect));
  // Centred with the height already cut to whole pixels. 1280x1024 on a 4:3 monitor gives a height
  // of 853 and a Y of 85.
  letterbox.Y = DWORD((height - float(letterbox.Height)) * 0.5f);
  return letterbox;
}

// 50 is the neutral point, where g is 1.0. A control of 0 gives 0.5 with the linear scale, and 100
// gives 1.5 with the power curve.
GammaChoice ChooseGamma(int gammaControl) {
  GammaChoice choice;
  choice.g = float(gammaControl) / 100.0f + 0.5f;
  choice.apply = gammaControl != 50;
  choice.curve = choice.g > 1.0f ? &GammaPowerCurve : &GammaLinearScale;
  return choice;
}

// Upper bounds are inclusive: a width of 1024 takes factors[2], 1025 takes factors[3], and
// anything over 1280 is left unscaled.
float FontScale(unsigned backBufferWidth, const float factors[4]) {
  if (backBufferWidth <= 640) return factors[0];
  if (backBufferWidth <= 800) return factors[1];
  if (backBufferWidth <= 1024) return factors[2];
  if (backBufferWidth <= 1280) return factors[3];
  return 1.0f;
}

// Truncation keeps 100 for the real end: 199 steps of 200 give 99. RenderLoadingScreen relies on
// that to recognise the last frame.
unsigned LoadingPercentage(unsigned step, unsigned total) {
  if (total == 0) return 0;
  return unsigned(float(step) / float(total) * 100.0f);
}

int SoundReaderKind(const char* fileName) {
  const size_t length = fileName ? strlen(fileName) : 0;
  if (length > 4 && (strcmp(fileName + length - 4, ".wav") == 0 || strcmp(fileName + length - 4, ".WAV") == 0))
    return 0;
  return 1;
}

namespace {
// The conversions of a format, each as its whole text ("%.1i"); "%%" is
// left out, and a '%' at the very end counts as one of its own.
std::vector<std::string> Conversions(const std::string& format) {
  std::vector<std::string> found;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    // Both signs are skipped together, or the second would be taken for the start of a conversion.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < format.size() && strchr("-+ #0123456789.*hlLqjzt'", format[end])) ++end;
    if (end < format.size()) ++end;  // the conversion letter
    found.push_back(format.substr(i, end - i));
    // The loop's own increment then lands just after the conversion. "Loading... %.1i%%" yields
    // the single entry "%.1i".
    i = end - 1;
  }
  return found;
}
}  // namespace

// The lists must agree in text and order, so "%d" does not match "%i", nor "%s %d" match "%d %s".
// FormatTranslated depends on this: a translation that passes reads the same arguments as the
// English text.
bool SameConversions(const std::string& format, const std::string& reference) {
  return Conversions(format) == Conversions(reference);
}

}  // namespace shell
