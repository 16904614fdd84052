// The fuzz targets' program resource: one data resource whose bytes each input
// replaces, so that the readers take the path they take for the built-in
// sounds (the bytes in memory, not a file). It defines the program's resource
// table: one source of each fuzz program includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "win32/resource_table.h"
#include "windows.h"

namespace sound_fuzz {

constexpr WORD kResourceId = 300;

// Where the table's one entry points; the resource layer reads the entry
// anew on every lookup.
inline QuillomerResource g_Entry = {nullptr, 10 /* RT_RCDATA */, nullptr, kResourceId, nullptr, nullptr};

// Copies the input, with the zero byte every resource ends in, and points the
// entry at the copy.
inline void SetResourceBytes(std::vector<uint8_t>& store, const uint8_t* data, size_t size) {
  store.assign(data, data + size);
  store.push_back(0);
  g_Entry.begin = store.data();
  g_Entry.end = store.data() + size;
}

}  // namespace sound_fuzz

extern "C" const QuillomerResourceTable quillomer_resource_table = {&sound_fuzz::g_Entry, 1};
