// UTF-8 as every layer reads and writes it: the one encoder, the one decoder,
// and where a text may be cut. Here so that the platform layer, the engine
// and the screensaver module (each built on this layer) share them.
//
// Does: encode a code point (one that is no character, a surrogate or a
//   value past U+10FFFF, as U+FFFD, so that what is written is always
//   UTF-8); decode one well-formed sequence (overlong forms, surrogates and
//   values past U+10FFFF are none); tell how much of a text cut short holds
//   no partial sequence at its end. Utf8WholePrefix takes no lock and no
//   memory, for the crash path's writer inside a signal handler.
// Does not: convert other encodings (the language table does, through
//   iconv), repair or escape text (each caller shows a byte that is not
//   UTF-8 in its own way), or look at more than one sequence at a time.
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

}  // namespace platform
