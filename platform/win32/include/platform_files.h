// The platform layer's own file helper, for the readers of music files (the
// DirectShow layer's and the engine's Ogg reader): a file is opened only when
// it is a regular one.
//
// Does: refuse a pipe, a device or a folder by its name without opening it
//   (opening a pipe waits for a writer, a device is not to be opened at all);
//   open without waiting and look again at what was opened, in case the name
//   changed in between; hand back a descriptor whose reads block as usual.
// Does not: log (each reader names the file in its own words), read, or lock.
#pragma once

namespace platform {
struct RegularFile {
  int descriptor = -1;      // open for reading, closed on exec; -1 when not opened
  bool notRegular = false;  // the name is, or turned into, something else
  int error = 0;            // errno of a failed open of a regular file
};
RegularFile OpenRegularFile(const char* path);
}  // namespace platform
