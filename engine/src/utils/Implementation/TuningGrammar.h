// Private to the tuning code: the one scanner every tuning grammar runs on
// (control-file lines, name splitting, the editor's filter and typed values),
// the lexemes they share, and text helpers of the tuning units.
#pragma once

#include <boost/function.hpp>
#include <cstdint>
// Spirit copies a failed match's unset boost::optional<char> whole, which
// GCC 12 at -O1 (the sanitized build) takes for a read of uninitialized
// memory inside Boost's headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/spirit/include/classic_chset.hpp>
#include <boost/spirit/include/classic_core.hpp>
#include <boost/spirit/include/classic_functor_parser.hpp>
#include <boost/spirit/include/classic_position_iterator.hpp>
#pragma GCC diagnostic pop
#include <string>

#include "utils/Log.h"

namespace TuningControl {
namespace grammar {

namespace sp = boost::spirit::classic;

// Positions carry a name, a line and a column (tabs to stops of 4), for the
// "expected command" message.
typedef sp::position_iterator<const char*> Iterator;
typedef sp::chset<char> CharSet;
typedef sp::skip_parser_iteration_policy<CharSet> IterationPolicy;
typedef sp::scanner_policies<IterationPolicy> ScannerPolicies;
typedef sp::scanner<Iterator, ScannerPolicies> Scanner;
typedef sp::rule<Scanner> Rule;

// Owns the text's iterators and the skipper (the scanner keeps a reference
// to both), so a grammar is run as Input(text).Parse(rule).
class Input {
 public:
  explicit Input(const std::string& text);
  // Runs the rule from the start of the text; true when it matched there,
  // whether or not it consumed everything.
  bool Parse(const Rule& rule);

 private:
  CharSet m_WhiteSpace;
  Iterator m_First;
  Iterator m_Last;
};

// Rules refer to the rules they are built from, so these return parser
// expressions (held by value) rather than rules.
// One or more letters, digits or "_" (a part may begin with a digit).
inline auto PathPart() { return sp::lexeme_d[+CharSet("A-Za-z0-9_")]; }
// A letter or "_", then letters, digits or "_".
inline auto Identifier() { return sp::lexeme_d[CharSet("A-Za-z_") >> *CharSet("A-Za-z0-9_")]; }

// Semantic action that hands the matched text to a string function.
struct TextAction {
  boost::function<void(const std::string&)> f;
  void operator()(Iterator first, Iterator last) const { f(std::string(first, last)); }
};

// A number of the file as a float: beyond the float range it becomes the
// largest float of its sign (logged), so that no value is ever infinite.
float FileFloat(double value);

// Semantic action that hands a matched number to a float function through
// FileFloat.
struct FloatAction {
  boost::function<void(float)> f;
  void operator()(double value) const { f(FileFloat(value)); }
};

}  // namespace grammar

// "%f" (six decimals) with "." whatever the process locale.
std::string FormatFixed(double value);
// A number as the control file keeps it: "%f" when that reads back as the
// same float, else the shortest text that does ("1e-07", "0.1234567"); a
// value beyond the float range is written as the largest float of its sign
// and NaN as 0, so that every saved line loads again.
std::string FormatForFile(float value);
// "%i" of the value truncated toward zero, saturated to the int32 range.
std::string FormatTruncated(float value);
// The value truncated toward zero and saturated to [low, high]; NaN gives 0.
int32_t SaturatedInt(double value, int32_t low = INT32_MIN, int32_t high = INT32_MAX);

}  // namespace TuningControl

// A caller's mistake that the tuning code survives: logged with the place.
#define TUNING_LOG_ERROR_HERE() g_Log.Printf("Error in %s, line %u\n", __FILE__, unsigned(__LINE__))
