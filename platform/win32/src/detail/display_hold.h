// The layer's hold on the display before its video starts
// (win32::HoldDisplayUntilVideoStarts).
#pragma once

namespace win32::detail {
// The video has opened its connections, or could not: the hold is let go,
// and none is made any more.
void LetGoOfDisplayHold();
}  // namespace win32::detail
