#include "graphics/effects/ControlEffectLanguage.h"

#include <cctype>
#include <cstdlib>
#include <limits>
#include <memory>

#include "graphics/effects/ControlEffectTables.h"

// ---------------------------------------------------------------------------
// words

int CompareNoCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int ca = std::toupper(static_cast<unsigned char>(a[i]));
    const int cb = std::toupper(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string ToUpperCopy(const std::string& s) {
  std::string upper(s);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// ---------------------------------------------------------------------------
// tokens

std::string NextControlToken(std::istream& in) {
  for (;;) {
    std::string token;
    int c;
    while ((c = in.get()) != std::char_traits<char>::eof()) {
      if (std::isspace(c)) {
        if (!token.empty()) break;
        continue;
      }
      if (std::isalnum(c)) {
        token += static_cast<char>(c);
        continue;
      }
      if (!token.empty()) {
        in.unget();
        break;
      }
      token = static_cast<char>(c);
      break;
    }
    if (token != "/" || in.peek() != '/') return token;
    // A comment: the whole rest of the line goes, however long it is.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
}

// ---------------------------------------------------------------------------
// techniques

namespace {

const char kBraceOpen[] = "\"{\" not found";
const char kBraceClose[] = "\"}\" not found";
const char kEquals[] = "\"=\" not found";
const char kAngleClose[] = "\">\" not found";
const char kSemicolon[] = "\";\" not found";
const char kBracketOpen[] = "\"[\" not found";
const char kBracketClose[] = "\"]\" not found";
const char kNoPass[] = "\"pass\" not found";

// The value of a word for a statement of that state: a table name, else the
// number the word starts with (0 without digits).
uint32_t ValueOf(const std::string& word, uint32_t state) {
  uint32_t value;
  if (FindStateValue(ToUpperCopy(word), state, &value)) return value;
  return static_cast<uint32_t>(std::atoi(word.c_str()));
}

// The part of a statement after its keyword: "[" stage "]" for stage and
// texture statements, "=", then a value word or "<" name ">".
struct Statement {
  uint32_t stage = 0;
  std::string value;  // the value word
  std::string name;   // the placeholder's name
  bool placeholder = false;
};

std::string ReadStatement(std::istream& in, bool staged, Statement* s) {
  if (staged) {
    if (NextControlToken(in) != "[") return kBracketOpen;
    s->stage = static_cast<uint32_t>(std::atoi(NextControlToken(in).c_str()));
    if (NextControlToken(in) != "]") return kBracketClose;
  }
  if (NextControlToken(in) != "=") return kEquals;
  s->value = NextControlToken(in);
  s->placeholder = s->value == "<";
  if (!s->placeholder) return std::string();
  s->name = NextControlToken(in);
  if (NextControlToken(in) != ">") return kAngleClose;
  return std::string();
}

template <class Variable>
Variable* AddVariable(ControlTechnique& technique, const Statement& s, int32_t pass, int32_t entry) {
  auto variable = std::make_unique<Variable>();
  variable->name = s.name;
  variable->pass = pass;
  variable->entry = entry;
  Variable* added = variable.get();
  technique.variables.push_back(std::move(variable));
  return added;
}

enum StatementKind { kRenderStatement, kStageStatement, kTextureStatement };

// One statement of the kind with its state or type number; the entry stays
// even when the closing ";" is missing.
std::string ParseStatement(std::istream& in, ControlTechnique& technique, int32_t pass, StatementKind kind,
                           uint32_t number) {
  Statement s;
  const std::string error = ReadStatement(in, kind != kRenderStatement, &s);
  if (!error.empty()) return error;
  ControlPass& target = technique.passes[pass];
  const uint32_t value = s.placeholder ? 0 : ValueOf(s.value, number);
  switch (kind) {
    case kRenderStatement: {
      const int32_t entry = AddRenderStateEntry(target, -1, number, value);
      if (s.placeholder) AddVariable<CVariableRenderState>(technique, s, pass, entry)->state = number;
      break;
    }
    case kStageStatement: {
      const int32_t entry = AddStageStateEntry(target, -1, s.stage, number, value);
      if (s.placeholder) {
        auto* variable = AddVariable<CVariableTextureStageState>(technique, s, pass, entry);
        variable->type = number;
        variable->stage = s.stage;
      }
      break;
    }
    case kTextureStatement: {
      // A literal texture word names nothing the effect could bind: it unbinds.
      const int32_t entry = AddTextureEntry(target, -1, s.stage, nullptr);
      if (s.placeholder) AddVariable<CVariableTexture>(technique, s, pass, entry)->stage = s.stage;
      break;
    }
  }
  return NextControlToken(in) == ";" ? std::string() : kSemicolon;
}

}  // namespace

std::string ParseControlTechnique(std::istream& in, ControlTechnique& technique) {
  technique.name = NextControlToken(in);
  if (NextControlToken(in) != "{") return kBraceOpen;
  int depth = 1;
  int32_t pass = -1;
  for (;;) {
    const std::string token = NextControlToken(in);
    // The text ended inside the technique: it stays incomplete.
    if (token.empty()) return kBraceClose;
    uint32_t number;
    std::string error;
    if (token == "{") {
      ++depth;
    } else if (token == "}") {
      --depth;
    } else if (CompareNoCase(token, "pass") == 0) {
      technique.passes.emplace_back();
      ++pass;
    } else if (FindRenderStateKeyword(ToUpperCopy(token), &number)) {
      // A statement before the first "pass" has no pass to go into.
      if (pass < 0) return kNoPass;
      error = ParseStatement(in, technique, pass, kRenderStatement, number);
    } else if (FindStageStateKeyword(ToUpperCopy(token), &number)) {
      if (pass < 0) return kNoPass;
      error = ParseStatement(in, technique, pass, kStageStatement, number);
    } else if (CompareNoCase(token, "Texture") == 0) {
      if (pass < 0) return kNoPass;
      error = ParseStatement(in, technique, pass, kTextureStatement, 0);
    }
    if (!error.empty()) return error;
    if (depth == 0) {
      technique.ready = true;
      return std::string();
    }
  }
}

std::string ParseControlTechniques(std::istream& in, ControlTechniqueList& list) {
  std::string errors;
  for (;;) {
    const std::string token = NextControlToken(in);
    if (token.empty()) return errors;
    if (CompareNoCase(token, "tech") != 0) continue;
    list.techniques.emplace_back();
    errors += ParseControlTechnique(in, list.techniques.back());
    if (!errors.empty()) errors += '\n';
  }
}
