/*
 * Holds the benchmark options as two sets of data: the records offered to the plug-in, in the
 * order they were added, and the current value of each name. DeclareOptions adds the defaults and
 * then lays the options file over them, so m_OptionsPath must be set before it runs. With the
 * client started, DeclareAllOptions and ReportOptionValues pass both sets to the plug-in through
 * the br calls, and ReceiveOptionValues takes its answers and saves them. Defaults, file lines and
 * plug-in answers all go through SetOptionValue, so the last one to arrive wins.
 */
#include "benchrove/BenchroveController.h"

#include <unistd.h>

#include <boost/regex.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "utils/WholeFile.h"

namespace {
const char* TypeName(int32_t type) {
  switch (type) {
    case BR_TYPE_INVALID: return "Invalid";
    case BR_TYPE_STRING: return "String";
    case BR_TYPE_INT: return "Int";
    case BR_TYPE_FLOAT: return "Float";
    case BR_TYPE_ENUM: return "Enum";
    case BR_TYPE_BOOL: return "Bool";
    default: return "Unknown";
  }
}

// Matching is exact. Any other name, "Invalid" included, gives BR_TYPE_INVALID, so "X;Weird;1" is
// kept and then written as "X;Invalid;Unknown", which reads back the same.
int32_t TypeCode(const std::string& name) {
  if (name == "String") return BR_TYPE_STRING;
  if (name == "Int") return BR_TYPE_INT;
  if (name == "Float") return BR_TYPE_FLOAT;
  if (name == "Enum") return BR_TYPE_ENUM;
  if (name == "Bool") return BR_TYPE_BOOL;
  return BR_TYPE_INVALID;
}

// For these two types an entry's value lives in its text member; for the others it lives in the
// value's bits.
bool HasText(int32_t type) { return type == BR_TYPE_STRING || type == BR_TYPE_ENUM; }

brOptionRecord BoolOption(const char* name, int32_t value) {
  brOptionRecord record;
  brInitOptionRecord(&record);
  record.type = BR_TYPE_BOOL;
  record.name = name;
  record.value.boolean = value;
  return record;
}
}  // namespace

CBenchroveController* CBenchroveController::Instance() {
  static const std::unique_ptr<CBenchroveController> controller(new CBenchroveController);
  return controller.get();
}

// Callers hold on to the returned pointer, so m_Texts must not move its elements as it grows: a
// short string may keep its characters inside the string object itself.
const char* CBenchroveController::Keep(const char* text) {
  if (!text) return nullptr;
  m_Texts.emplace_back(text);
  return m_Texts.back().c_str();
}

// The entry is cleared before value is read, so a null value leaves zero and empty text, and value
// must not point into the entry it sets.
void CBenchroveController::SetOptionValue(const char* name, int32_t type, const void* value) {
  // A nameless value could be neither looked up nor read back.
  if (!name || !*name) return;
  OptionValue& entry = m_Values[name];
  entry.type = type;
  entry.value.bits = 0;
  entry.text.clear();
  if (!value) return;
  if (HasText(type)) {
    const char* text = static_cast<const brValue*>(value)->text;
    entry.text = text ? text : "";
  } else {
    // This reads a whole brValue, so a caller must pass the address of one and not of a bare int
    // or double.
    memcpy(&entry.value, value, sizeof(entry.value));
  }
}

std::string CBenchroveController::GetOptionText(const std::string& name) const {
  const auto found = m_Values.find(name);
  return found == m_Values.end() ? std::string() : found->second.text;
}

bool CBenchroveController::GetOptionBool(const std::string& name) const {
  const auto found = m_Values.find(name);
  return found != m_Values.end() && found->second.value.integer != 0;
}

int32_t CBenchroveController::GetOptionType(const std::string& name) const {
  const auto found = m_Values.find(name);
  return found == m_Values.end() ? BR_TYPE_INVALID : found->second.type;
}

// The record's name, text value and parent are copied, as the caller's strings may be gone when
// the plug-in is told of them. Adding a name again appends another record but replaces the current
// value.
void CBenchroveController::AddOption(const brOptionRecord& record) {
  brOptionRecord kept = record;
  kept.name = Keep(record.name);
  if (HasText(record.type)) kept.value.text = Keep(record.value.text);
  kept.dependency.parent = Keep(record.dependency.parent);
  m_Options.push_back(kept);
  SetOptionValue(kept.name, kept.type, &kept.value);
}

void CBenchroveController::DeclareOptions() {
  for (const char* resolution : {"800x600", "1024x768", "1280x1024"}) {
    brOptionRecord record;
    brInitOptionRecord(&record);
    record.type = BR_TYPE_ENUM;
    record.name = "User/Resolution";
    record.value.text = resolution;
    AddOption(record);
  }
  // The loop above has set the value three times, once per allowed resolution; this line fixes the
  // default whatever the order of that list.
  brValue resolution{};
  resolution.text = "1280x1024";
  SetOptionValue("User/Resolution", BR_TYPE_ENUM, &resolution);
  AddOption(BoolOption("User/DisableSound", 0));
  AddOption(BoolOption("User/DisableMusic", 0));
  AddOption(BoolOption("User/HighQualityTextures", 1));

  // Read after the defaults so that stored values replace them; when the file can't be opened the
  // defaults stand.
  if (FILE* file = fopen(m_OptionsPath.c_str(), "rb")) {
    LoadOptionsFile(file);
    fclose(file);
  }
}

void CBenchroveController::DeclareAllOptions() {
  for (brOptionRecord& record : m_Options) {
    // This zeroes the stored record for good, but the current value is kept in m_Values and goes
    // out through ReportOptionValues.
    if (record.type != BR_TYPE_ENUM) record.value.bits = 0;
    brDeclareOption(&record);
  }
}

void CBenchroveController::ReportOptionValues() {
  for (auto& [name, entry] : m_Values) {
    brValue value = entry.value;
    // A text entry's own bits are zero, so the pointer is filled in here; it holds until that
    // entry is next set.
    if (HasText(entry.type)) value.text = entry.text.c_str();
    brReportOptionValue(name.c_str(), entry.type, &value);
  }
}

// The loop ends at the first null, which also comes back when no client is running; the file is
// written in that case too.
void CBenchroveController::ReceiveOptionValues() {
  while (const brOptionValueRecord* record = brNextOptionValue())
    SetOptionValue(record->name, record->type, &record->value);
  SaveOptionsFile();
}

void CBenchroveController::LoadOptionsFile(FILE* file) {
  std::string text;
  char buffer[4096];
  size_t read;
  while ((read = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, read);
  LoadOptionsText(text);
}

void CBenchroveController::LoadOptionsText(const std::string& text) {
  // The first two fields are greedy, so a line splits at its last two semicolons: "a;b;Int;4"
  // gives the name "a;b". A blank or an empty field makes the line fail to match.
  static const boost::regex line("(\\S+);(\\S+);(\\S+)", boost::regex::perl);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string current = text.substr(start, end - start);
    start = end + 1;
    if (!current.empty() && current.back() == '\r') current.pop_back();
    // Names and texts end at a NUL byte: such a line is not text.
    if (current.find('\0') != std::string::npos) continue;
    boost::smatch match;
    try {
      if (!boost::regex_match(current, match, line)) continue;
    } catch (const std::runtime_error&) {
      // A long run of semicolons is more than the matcher will try: such a
      // line is skipped like any other that does not match.
      continue;
    }
    const std::string name = match[1];
    const int32_t type = TypeCode(match[2]);
    const std::string valueText = match[3];
    brValue value{};
    switch (type) {
      case BR_TYPE_STRING:
      case BR_TYPE_ENUM: value.text = valueText.c_str(); break;
      case BR_TYPE_INT: value.integer = atoi(valueText.c_str()); break;
      // Going through float rounds to single precision: 16777217 becomes 16777216.
      case BR_TYPE_FLOAT: value.number = double(float(atof(valueText.c_str()))); break;
      case BR_TYPE_BOOL: value.boolean = valueText == "True" ? 1 : 0; break;
      default: break;
    }
    SetOptionValue(name.c_str(), type, &value);
  }
}

std::string CBenchroveController::OptionsText() const {
  std::string text;
  for (const auto& [name, entry] : m_Values) {
    std::string value;
    switch (entry.type) {
      case BR_TYPE_STRING:
      case BR_TYPE_ENUM: value = entry.text; break;
      case BR_TYPE_INT: value = std::to_string(entry.value.integer); break;
      case BR_TYPE_FLOAT: {
        // The longest finite double takes 317 characters with "%f": a sign, 309 digits, the point
        // and 6 decimals.
        char number[512];
        snprintf(number, sizeof(number), "%f", entry.value.number);
        value = number;
        break;
      }
      case BR_TYPE_BOOL: value = entry.value.boolean ? "True" : "False"; break;
      default: value = "Unknown"; break;
    }
    text += name + ";" + TypeName(entry.type) + ";" + value + "\n";
  }
  return text;
}

bool CBenchroveController::SaveOptionsFile() const {
  return WriteFileWhole(m_OptionsPath, OptionsText());
}
