// The template text of a meta effect: an effect file whose text holds blocks
// of Lua code between "<lua>" and "</lua>". The text is split into literal
// pieces and blocks; running the blocks (not built yet: meta effects are
// found by name and Condition but have no techniques) replaces each block by
// what it printed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class LuaEnvironment;

class CLuaMetaText {
 public:
  struct Piece {
    bool isBlock;
    int32_t index;  // into pieces or blocks
  };

  // Sets the raw text and splits it; updated becomes false.
  void SetSource(const std::string& text);
  // Rebuilds pieces, blocks and order from the source. A "<lua>" without a
  // later "</lua>" stays literal text.
  void Split();
  bool HasBlocks() const { return !blocks.empty(); }

  bool updated = false;
  LuaEnvironment* environment = nullptr;  // not owned
  std::string openDelimiter = "<lua>";
  std::string closeDelimiter = "</lua>";
  std::string sourceText;
  std::string expandedText;
  std::vector<std::string> pieces;
  std::vector<std::pair<std::string, std::string>> blocks;  // (code, output)
  std::vector<Piece> order;
};
