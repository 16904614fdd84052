#include "graphics/effects/LuaMetaText.h"

#include <boost/regex.hpp>

void CLuaMetaText::SetSource(const std::string& text) {
  sourceText = text;
  updated = false;
  Split();
}

void CLuaMetaText::Split() {
  pieces.clear();
  blocks.clear();
  order.clear();
  // The delimiters are taken literally; "." also matches line ends.
  const boost::regex expression("(\\Q" + openDelimiter + "\\E)(.*?)(\\Q" + closeDelimiter + "\\E)",
                                boost::regex::perl | boost::regex::mod_s);
  auto from = sourceText.cbegin();
  boost::smatch match;
  while (boost::regex_search(from, sourceText.cend(), match, expression)) {
    if (match[0].first != from) {
      pieces.emplace_back(from, match[0].first);
      order.push_back({false, int32_t(pieces.size() - 1)});
    }
    blocks.emplace_back(match.str(2), std::string());
    order.push_back({true, int32_t(blocks.size() - 1)});
    from = match[0].second;
  }
  if (from != sourceText.cend()) {
    pieces.emplace_back(from, sourceText.cend());
    order.push_back({false, int32_t(pieces.size() - 1)});
  }
}
