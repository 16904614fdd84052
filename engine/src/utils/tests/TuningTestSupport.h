// Helpers shared by the tuning tests: the log lines a step wrote, the
// built-in control file, a tree dump for comparisons, and a text sink that
// records what the editor draws.
#pragma once

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "utils/Log.h"
#include "test_support/Files.h"
#include "utils/TuningControl.h"

namespace tuningtest {

// Log lines written since construction, without their time stamps.
class LogWatch {
 public:
  LogWatch() : m_Start(g_Log.GetText().size()) {}
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(g_Log.GetText().substr(m_Start));
    std::string line;
    while (std::getline(in, line)) {
      const size_t stamp = line.find(" - ");
      lines.push_back(stamp == 13 ? line.substr(16) : line);
    }
    return lines;
  }

 private:
  size_t m_Start;
};

using test_support::ReadFile;

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string BuiltInText() { return ReadFile(QUILLOMER_CONTROL_FILE); }

// Through the resource table, as the engine loads it.
inline bool LoadBuiltIn(TuningControl::CControl& control) { return control.LoadControlResource(); }

inline bool LoadLines(TuningControl::CControl& control, const std::string& text) {
  return control.LoadText(text.data(), text.size(), "test");
}

// One line per node: everything a save and a load must carry.
inline void Dump(const TuningControl::CBranch& branch, const std::string& name, std::string& out) {
  out += "branch " + name + (branch.IsOpen() ? " open" : "") + "\n";
  for (const auto& child : branch.GetBranches()) {
    Dump(child, name.empty() ? child.GetName() : name + "." + child.GetName(), out);
  }
  for (const auto& leaf : branch.GetLeaves()) {
    const auto& d = leaf.GetDescription();
    std::ostringstream s;
    s << "leaf " << (name.empty() ? "" : name + ".") << leaf.GetName() << " step " << d.m_StepExponent << " prec "
      << d.m_Precision << " type " << d.m_Type << " vector " << d.m_bVector << " unused " << d.m_bUnused;
    if (d.m_bHasMinimum) s << " min " << TuningControl::CValue(d.m_Minimum, &d, false).GetText();
    if (d.m_bHasMaximum) s << " max " << TuningControl::CValue(d.m_Maximum, &d, false).GetText();
    for (const auto& p : d.m_Presets) s << " {" << p.name << "=" << p.value << "}";
    s << " values";
    char buffer[32];
    for (const auto& v : leaf.PeekValues()) {
      snprintf(buffer, sizeof(buffer), " %.6f", double(v.Get()));
      s << buffer;
    }
    if (leaf.IsVector() && leaf.IsOpen()) s << " open";
    out += s.str() + "\n";
  }
}

inline std::string Dump(TuningControl::CControl& control) {
  std::string out;
  Dump(control.GetRoot(), "", out);
  return out + "selection " + control.GetSelection().path + "\n";
}

// Records the editor's drawing. Every character is 8 pixels wide at scale 1.
class RecordingSink : public TuningControl::CTextSink {
 public:
  struct Text {
    std::string text;
    float x, y;
    float colour[4];
  };
  struct Rect {
    int left, top, right, bottom;
  };

  int AddText(const char* text, const float pos[2], const float colour[4], float scale) override {
    Text t{text, pos[0], pos[1], {colour[0], colour[1], colour[2], colour[3]}};
    texts.push_back(t);
    return int(float(strlen(text) * 8) * scale);
  }
  int GetLineHeight() override { return 16; }
  void DrawRect(int left, int top, int right, int bottom, const float*) override {
    rects.push_back(Rect{left, top, right, bottom});
  }

  // The texts drawn at one y, joined in drawing order.
  std::string LineAt(float y) const {
    std::string line;
    for (const Text& t : texts) {
      if (t.y == y) line += t.text;
    }
    return line;
  }
  // All drawn lines, top to bottom.
  std::vector<std::string> Lines() const {
    std::vector<float> ys;
    for (const Text& t : texts) {
      bool seen = false;
      for (float y : ys) seen = seen || y == t.y;
      if (!seen) ys.push_back(t.y);
    }
    std::sort(ys.begin(), ys.end());
    std::vector<std::string> lines;
    for (float y : ys) lines.push_back(LineAt(y));
    return lines;
  }

  std::vector<Text> texts;
  std::vector<Rect> rects;
};

}  // namespace tuningtest
