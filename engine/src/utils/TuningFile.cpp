// The tuning control file: the line grammar and its loader, reading the
// built-in copy and "values.txt", and writing the tree back.
//
// One line describes a leaf, opens a branch or vector leaf ("%" line), names
// the editor's position ("(path)" line) or is a comment:
//   Tuning.Pos.x 10.000000 10.000000 <0.000000, > (int)
//   #A.B[] 1.000000; 2.000000 0.100000 <0.000000, 5.000000> (-3) {Low = 1.000000}
//   %Water.HighQuality.Effect
//   (ControlledCamera.Enable)
#include <unistd.h>

#include <boost/bind/bind.hpp>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Implementation/TuningGrammar.h"
#include "platform_utf8.h"
#include "utils/TuningControl.h"
#include "utils/WholeFile.h"
#include "windows.h"

using boost::placeholders::_1;

namespace TuningControl {

namespace {

// The messages of the loader keep the wording the file's authors know.
const char kNonVectorMessage[] = "ошибка файла настроек: невекторный параметр содержит более одного значения \n";
const char kUnknownTypeMessage[] = "ошибка файла настроек: неизвестный тип параметра: %s \n";
const char kDuplicateMessage[] = "ошибка файла настроек: неуникальное имя параметра ...%s \n";
const char kBadLineMessage[] = "ошибка описания параметра в строке %i '%s'\n\t%s\n";

// A line longer than this is reported as one bad line; no real line comes
// near it (the longest built-in line is under 200 characters).
constexpr size_t kMaxLineLength = 64 * 1024;
// "values.txt" is a few kilobytes; anything this big is not a control file.
constexpr std::streamoff kMaxFileSize = 16 * 1024 * 1024;
// How much of a bad line the log shows.
constexpr size_t kLoggedLineLength = 200;

// Logs where a leaf line stops making sense and accepts the line as read so
// far: "X 1.0 // note" still sets X.
struct ExpectedCommandReporter {
  typedef grammar::sp::nil_t result_t;
  template <typename ScannerT>
  std::ptrdiff_t operator()(const ScannerT& scan, result_t&) const {
    const grammar::sp::file_position& pos = scan.first.get_position();
    g_Log.Printf("%s : %s [Line: %u; Column: %u]\n", pos.file.c_str(), "Error: Expected command or object tag",
                 unsigned(pos.line), unsigned(pos.column));
    return 0;
  }
};
const grammar::sp::functor_parser<ExpectedCommandReporter> g_ExpectedCommand;

std::string LoggedText(const std::string& line) {
  std::string text = line.substr(0, kLoggedLineLength);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (line.size() > kLoggedLineLength) text += "...";
  return platform::EscapedText(text);
}

void Put(FILE* file, const std::string& text) { fwrite(text.data(), 1, text.size(), file); }

std::string ChildName(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "." + name;
}


}  // namespace

namespace grammar {
float FileFloat(double value) {
  if (std::isnan(value)) return 0.0f;
  if (std::fabs(value) <= double(FLT_MAX)) return float(value);
  const float largest = std::copysign(FLT_MAX, float(value));
  g_Log.Printf("Tuning: the number %g is beyond the float range; %g is used\n", value, double(largest));
  return largest;
}
}  // namespace grammar

// ---------------------------------------------------------------------------
// loader actions

void CStructLoader::BeginLine() {
  m_Description.Reset();
  m_Values.clear();
  m_Path.clear();
}

void CStructLoader::SetMark() { m_Description.m_bUnused = true; }

void CStructLoader::AddPathPart(const std::string& text) { m_Path.push_back(text); }

void CStructLoader::SetVector() { m_Description.m_bVector = true; }

void CStructLoader::AddValue(float value) {
  if (!m_Values.empty() && !m_Description.m_bVector) {
    g_Log.Printf("%s", kNonVectorMessage);
    m_Values.clear();
  }
  m_Values.push_back(value);
}

void CStructLoader::SetStep(float step) {
  if (!(step > 0.0f)) {
    m_Description.m_StepExponent = 0;
    return;
  }
  // Rounded to float first, so that a power of ten gives its exponent
  // exactly (log10 of 0.001f is a hair above -3).
  const float exponent = float(std::log10(double(step)));
  m_Description.m_StepExponent = SaturatedInt(exponent, -kMaxStepExponent, kMaxStepExponent);
}

void CStructLoader::SetMin(float value) {
  m_Description.m_Minimum = value;
  m_Description.m_bHasMinimum = true;
}

void CStructLoader::SetMax(float value) {
  m_Description.m_Maximum = value;
  m_Description.m_bHasMaximum = true;
}

void CStructLoader::SetType(const std::string& word) {
  if (word == "bool") {
    m_Description.m_Type = kTypeBool;
  } else if (word == "int") {
    m_Description.m_Type = kTypeInt;
  } else {
    m_Description.m_Type = kTypeFloat;
    if (word != "float") g_Log.Printf(kUnknownTypeMessage, word.c_str());
  }
}

void CStructLoader::SetPrecision(int32_t precision) { m_Description.m_Precision = precision; }

void CStructLoader::SetPresetName(const std::string& word) { m_PresetName = word; }

void CStructLoader::AddPreset(float value) { m_Description.m_Presets.push_back(CPreset{m_PresetName, value}); }

void CStructLoader::BeginOpenLine() {
  m_Path.clear();
  m_Description.m_bVector = false;
}

void CStructLoader::CommitLeaf() {
  if (CLeaf* existing = m_pRoot->FindLeaf(m_Path)) {
    g_Log.Printf(kDuplicateMessage, m_Path.back().c_str());
    // The first line's values win. Appending would give a scalar two values
    // (saved as "X 1; 2", which reads back as 2), and when the built-in file
    // is laid over a damaged "values.txt" it would bury the user's values.
    existing->Assign(m_Description, {});
  } else {
    m_pRoot->SetLeaf(m_Path, m_Description, m_Values);
  }
  BeginLine();
}

void CStructLoader::CommitOpen() {
  CNode* node = nullptr;
  if (m_Description.m_bVector) {
    node = m_pRoot->FindLeaf(m_Path);
  } else {
    node = m_pRoot->FindBranch(m_Path);
  }
  if (node) node->SetOpen(true);
}

void CStructLoader::CommitCurrentPath() { m_CurrentPath = m_Path; }

// ---------------------------------------------------------------------------
// parsing

bool CControl::ParseLine(const std::string& line, CStructLoader& loader) {
  if (line.empty() || line[0] == '\n' || line[0] == '\r') return true;
  loader.BeginLine();

  using namespace grammar;
  CStructLoader* l = &loader;
  const TextAction addPathPart{boost::bind(&CStructLoader::AddPathPart, l, _1)};
  const TextAction setType{boost::bind(&CStructLoader::SetType, l, _1)};
  const TextAction setPresetName{boost::bind(&CStructLoader::SetPresetName, l, _1)};
  const FloatAction addValue{boost::bind(&CStructLoader::AddValue, l, _1)};

  // Built anew for every line: the rules hold no state between lines.
  const Rule path = PathPart()[addPathPart] >> *('.' >> PathPart()[addPathPart]);
  const Rule leafName = path >> !sp::str_p("[]")[boost::bind(&CStructLoader::SetVector, l)];
  const Rule values = sp::real_p[addValue] >> *(';' >> sp::real_p[addValue]);
  const Rule step = sp::real_p[FloatAction{boost::bind(&CStructLoader::SetStep, l, _1)}];
  const Rule range = '<' >> !sp::real_p[FloatAction{boost::bind(&CStructLoader::SetMin, l, _1)}] >> ',' >>
                     !sp::real_p[FloatAction{boost::bind(&CStructLoader::SetMax, l, _1)}] >> '>';
  const Rule kind = '(' >> (Identifier()[setType] | sp::int_p[boost::bind(&CStructLoader::SetPrecision, l, _1)]) >> ')';
  const Rule preset =
      '{' >> Identifier()[setPresetName] >> '=' >> sp::real_p[FloatAction{boost::bind(&CStructLoader::AddPreset, l, _1)}] >> '}';
  const Rule lineEnd = sp::end_p | g_ExpectedCommand;
  const Rule leafLine = !sp::ch_p('#')[boost::bind(&CStructLoader::SetMark, l)] >> leafName >> values >> !step >>
                        !range >> !kind >> *preset >> lineEnd;
  const Rule openLine = sp::ch_p('%')[boost::bind(&CStructLoader::BeginOpenLine, l)] >> leafName;
  const Rule currentLine = '(' >> path >> ')';
  const Rule commentLine = (sp::ch_p('\\') | '/' | ';') >> *sp::anychar_p;
  const Rule lineRule = leafLine[boost::bind(&CStructLoader::CommitLeaf, l)] |
                        openLine[boost::bind(&CStructLoader::CommitOpen, l)] |
                        currentLine[boost::bind(&CStructLoader::CommitCurrentPath, l)] | commentLine;
  return Input(line).Parse(lineRule);
}

void CControl::ApplyValueCandidate(CValue& value) {
  if (value.TypedText().empty()) return;
  using namespace grammar;
  // Text that does not begin with a number changes nothing; text after the
  // number is ignored.
  const Rule number = sp::real_p[FloatAction{boost::bind(&CValue::Set, &value, _1)}];
  Input(value.TypedText()).Parse(number);
  value.TypedText().clear();
  value.SetPresetMode(false);
}

// ---------------------------------------------------------------------------
// loading

bool CControl::LoadLines(const std::vector<std::string>& lines, const char* sourceName) {
  bool result = true;
  int lineNumber = 0;
  for (const std::string& line : lines) {
    ++lineNumber;
    const bool good = line.size() <= kMaxLineLength && ParseLine(line, *m_pLoader);
    if (good) continue;
    // Every bad line is reported and skipped; the good ones around it stay.
    g_Log.Printf(kBadLineMessage, lineNumber, LoggedText(line).c_str(), platform::EscapedText(sourceName).c_str());
    result = false;
  }
  return result;
}

void CControl::FinishLoad() {
  m_Root.SetOpen(true);
  SelectPath(m_pLoader->GetCurrentPath(), -1);
}

namespace {
// A line ends at LF, which is not kept; a CR before it is white space.
std::vector<std::string> SplitAtLineFeeds(const char* data, size_t size) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < size) {
    const void* lf = memchr(data + begin, '\n', size - begin);
    const size_t end = lf ? size_t(static_cast<const char*>(lf) - data) : size;
    lines.emplace_back(data + begin, end - begin);
    begin = end + 1;
  }
  return lines;
}
}  // namespace

bool CControl::LoadText(const char* data, size_t size, const char* sourceName) {
  const bool result = LoadLines(SplitAtLineFeeds(data, size), sourceName);
  FinishLoad();
  return result;
}

bool CControl::LoadControlResource() {
  bool result = false;
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCE(108), "CONTROLFILE");
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (data) {
    result = LoadLines(SplitAtLineFeeds(data, SizeofResource(nullptr, found)), "CONTROLFILE 108");
  } else {
    // A build without its control file: every variable will read 0.
    g_Log.Printf("Error: the built-in control file (CONTROLFILE 108) is missing\n");
  }
  if (loaded) FreeResource(loaded);
  FinishLoad();
  return result;
}

bool CControl::LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (in) in.seekg(0, std::ios::end);
  const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
  if (!in || size < 0 || size > kMaxFileSize) {
    g_Log.Printf("Tuning: cannot read \"%s\"\n", platform::EscapedText(path).c_str());
    FinishLoad();
    return false;
  }
  in.seekg(0);
  std::string text(size_t(size), '\0');
  in.read(&text[0], size);
  if (!in) {
    g_Log.Printf("Tuning: cannot read \"%s\"\n", platform::EscapedText(path).c_str());
    FinishLoad();
    return false;
  }
  // Lines keep their line end here, as they were read.
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  const bool result = LoadLines(lines, path.c_str());
  FinishLoad();
  return result;
}

// ---------------------------------------------------------------------------
// writing

void CLeaf::Print(FILE* file, const std::string& name) const {
  const CLeafDescription& d = m_Description;
  std::string line;
  if (d.m_bUnused) line += "#";
  line += name;
  if (d.m_bVector) line += "[]";
  for (size_t i = 0; i < m_Values.size(); ++i) line += (i == 0 ? " " : "; ") + FormatForFile(m_Values[i].Get());
  if (d.m_StepExponent != 0) line += " " + FormatForFile(float(std::pow(10.0, double(d.m_StepExponent))));
  if (d.m_bHasMinimum || d.m_bHasMaximum) {
    line += " <";
    if (d.m_bHasMinimum) line += FormatForFile(d.m_Minimum);
    line += ", ";
    if (d.m_bHasMaximum) line += FormatForFile(d.m_Maximum);
    line += ">";
  }
  if (d.m_Type == kTypeFloat && d.m_Precision != kNoPrecision) line += " (" + std::to_string(d.m_Precision) + ")";
  if (d.m_Type == kTypeInt) line += " (int)";
  if (d.m_Type == kTypeBool) line += " (bool)";
  for (const CPreset& preset : d.m_Presets) line += " {" + preset.name + " = " + FormatForFile(preset.value) + "}";
  // CR LF whatever the platform: the file is shared with the Windows tools.
  Put(file, line + "\r\n");
}

void CLeaf::PrintOpen(FILE* file, const std::string& name) const {
  if (IsVector() && m_bOpen) Put(file, "%" + name + "[] \r\n");
}

void CBranch::Print(FILE* file, const std::string& name) const {
  for (const CBranch& child : m_Branches) child.Print(file, ChildName(name, child.GetName()));
  for (const CLeaf& leaf : m_Leaves) leaf.Print(file, ChildName(name, leaf.GetName()));
}

void CBranch::PrintOpen(FILE* file, const std::string& name) const {
  if (m_bOpen && !name.empty()) Put(file, "%" + name + " \r\n");
  for (const CBranch& child : m_Branches) child.PrintOpen(file, ChildName(name, child.GetName()));
  for (const CLeaf& leaf : m_Leaves) leaf.PrintOpen(file, ChildName(name, leaf.GetName()));
}

void CControl::PrintValues(FILE* file) const {
  m_Root.Print(file, std::string());
  m_Root.PrintOpen(file, std::string());
  if (!m_Selection.path.empty()) Put(file, "(" + m_Selection.path + ") \r\n");
}

bool CControl::SaveValues(const std::string& path) {
  // Written whole beside the target: a failure at any point leaves the
  // previous file as it was.
  CWholeFileWriter writer(path);
  if (FILE* file = writer.File()) PrintValues(file);
  if (writer.Commit()) return true;
  g_Log.Printf("Error: cannot save tuning values to \"%s\": %s\n", platform::EscapedText(path).c_str(),
               writer.Error().c_str());
  return false;
}

std::string CControl::ValuesText() const {
  char* data = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&data, &size);
  if (!file) return std::string();
  PrintValues(file);
  fclose(file);
  std::string text(data, size);
  free(data);
  return text;
}

}  // namespace TuningControl
