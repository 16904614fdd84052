// The layout of a program's resource table. quillomer_add_resources generates
// one definition of quillomer_resource_table per program; the resource calls
// (win32/resource.h) read it. Nothing else should include this header.
//
// Every field is a constant address, so the table is ready before any
// constructor runs: tables built before main() may read resources.
#pragma once

#include <cstdint>

struct QuillomerResource {
  const char* typeName;  // upper case; null for a numbered type
  uint16_t typeId;
  const char* name;  // upper case; null for a numbered resource
  uint16_t id;
  const unsigned char* begin;  // followed by one zero byte not counted in the size
  const unsigned char* end;
};

struct QuillomerResourceTable {
  const QuillomerResource* entries;
  uint32_t count;
};

// Weak in the resource layer: a program without resources has none.
extern "C" const QuillomerResourceTable quillomer_resource_table;
