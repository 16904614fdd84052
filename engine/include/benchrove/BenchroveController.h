// The program-wide side of benchmark automation: the options offered to the
// benchmark plug-in and their current values by name, kept between program
// starts in "options.txt" (one "name;type;value" line per option, in name
// order); whether a benchmark run is under way, its name and how many frames
// it lasts. The frame reads the active flag and the frame limit; the
// application reads the option values to override its settings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "benchrove/Benchrove.h"

class CBenchroveController {
 public:
  // The process-wide controller, made on the first call.
  static CBenchroveController* Instance();

  CBenchroveController() = default;
  CBenchroveController(const CBenchroveController&) = delete;
  CBenchroveController& operator=(const CBenchroveController&) = delete;

  // Stores a value under its name: text for String and Enum (copied), else
  // the 8 bytes value points to. A null value stores zero.
  void SetOptionValue(const char* name, int32_t type, const void* value);
  // The option's text; empty for a name without an entry or without text.
  std::string GetOptionText(const std::string& name) const;
  // True when the first 32 bits of the option's value are nonzero; false for
  // a name without an entry.
  bool GetOptionBool(const std::string& name) const;
  // Appends the record (its texts are copied) and stores its value.
  void AddOption(const brOptionRecord& record);

  // The engine's four options, then the values kept in the options file.
  void DeclareOptions();
  // Command 2: every record in declaration order; values other than Enum
  // ones are offered as zero.
  void DeclareAllOptions();
  // Command 3: every value in name order.
  void ReportOptionValues();
  // Command 4: takes every value the plug-in hands over, then rewrites the
  // options file.
  void ReceiveOptionValues();

  // Reads "name;type;value" lines; lines that do not match are skipped.
  void LoadOptionsFile(FILE* file);
  void LoadOptionsText(const std::string& text);
  // The options file's content for the current values.
  std::string OptionsText() const;
  // Written whole: a temporary file beside it, then renamed over it. False
  // (and the file as it was) when any step fails.
  bool SaveOptionsFile() const;

  const std::vector<brOptionRecord>& Options() const { return m_Options; }
  // 0 for a name without an entry.
  int32_t GetOptionType(const std::string& name) const;

  // Set when a benchmark run was ordered by the plug-in.
  bool m_bRunActive = false;
  // Frames of a run; the product's options lower it to 1000.
  uint32_t m_FrameLimit = 3000;
  // The name the plug-in gave the run under way.
  std::string m_BenchmarkName;
  // Where the option values are kept, relative to the current folder.
  std::string m_OptionsPath = "options.txt";

 private:
  struct OptionValue {
    int32_t type = BR_TYPE_INVALID;
    brValue value{};
    std::string text;  // String and Enum
  };
  const char* Keep(const char* text);

  std::vector<brOptionRecord> m_Options;
  std::map<std::string, OptionValue> m_Values;
  // The texts the records point to; a list keeps them in place.
  std::list<std::string> m_Texts;
};
