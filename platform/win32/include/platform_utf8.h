// UTF-8 as every layer reads and writes it: the one encoder, the one decoder,
// where a text may be cut, and the one escape for names from outside. Here so
// that the platform layer, the engine and the screensaver module (each built
// on this layer) share them.
//
// Does: encode a code point (one that is no character, a surrogate or a
//   value past U+10FFFF, as U+FFFD, so that what is written is always
//   UTF-8); decode one well-formed sequence (overlong forms, surrogates and
//   values past U+10FFFF are none); tell how much of a text cut short holds
//   no partial sequence at its end; escape a name for a log line or a
//   message. Utf8WholePrefix takes no lock and no memory, for the crash
//   path's writer inside a signal handler.
// Does not: convert other encodings (the language table does, through
//   iconv), or repair text (a byte that is not UTF-8 is shown, not guessed
//   at).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Appends the UTF-8 form of the code point.
void AppendUtf8(std::string& out, char32_t codePoint);

// The length of the well-formed UTF-8 sequence that starts text (of size
// bytes), 1 for an ASCII byte; 0 when none starts there or size is 0. The
// code point goes to *codePoint when one is given.
size_t DecodeUtf8(const char* text, size_t size, char32_t* codePoint = nullptr);

// How many of the first `length` bytes of a text to keep so that no UTF-8
// sequence is cut in two: `length`, less a lead byte and the continuation
// bytes after it at the very end when they are fewer than the lead byte
// announces. Bytes that are not UTF-8 are kept as they are.
size_t Utf8WholePrefix(const char* text, size_t length);

// A name from outside (a stored value, a playlist line, a file's name) as a
// log line or a message shows it: UTF-8 text as it is; a backslash doubled;
// line feeds, carriage returns and tabs as \n, \r and \t; other C0 controls,
// DEL and bytes that are not UTF-8 as \xHH; C1 controls and the bidi
// formatting characters as \uHHHH. So a name can neither move a terminal's
// cursor, recolour it, reorder the text after it nor leave the log no UTF-8,
// and every byte of it can still be told.
std::string EscapedText(const std::string& text);

}  // namespace platform
