# Built-in resources: files that a program carries inside itself, found at run
# time through FindResourceA and friends (platform/win32/include/win32/resource.h).
#
# quillomer_add_resources(<target>
#     TYPE <type> NAME <name-or-id> FILE <path>
#     [TYPE <type> NAME <name-or-id> FILE <path>]...
#     [DEPENDS <target>...])
#
#   TYPE  RCDATA, ICON, GROUP_ICON, DIALOG, BITMAP, ... (the Windows resource
#         type of that name, also with an RT_ prefix), a number, or any other
#         word, which becomes a named type stored upper case ("JPEGFILE").
#   NAME  digits make a numbered resource (0..65535); anything else is a name,
#         stored upper case.
#   FILE  relative to the calling folder, or absolute (a file that the build
#         generates, whose generating target is named under DEPENDS).
#
# Every call adds to the one table of <target>; a (type, name) pair may occur
# once. The table source is written once all folders are read, and its
# object depends on every file, so an edited file is embedded again. The bytes
# are pulled in by the assembler's .incbin: multi-megabyte files cost nothing
# at compile time, and nothing is read from the source tree at run time.

# The built-in language table, which each program adds as a data resource:
#   quillomer_add_resources(<engine> TYPE RCDATA NAME 111 FILE ${QUILLOMER_LANGUAGE_TABLE})
#   quillomer_add_resources(<module> TYPE RCDATA NAME 11 FILE ${QUILLOMER_LANGUAGE_TABLE})
get_filename_component(QUILLOMER_LANGUAGE_TABLE "${CMAKE_CURRENT_LIST_DIR}/../resources/Languages.xml" ABSOLUTE)

get_filename_component(_QUILLOMER_RESOURCE_TABLE_HEADER
  "${CMAKE_CURRENT_LIST_DIR}/../platform/win32/include/win32/resource_table.h" ABSOLUTE)

set(_QUILLOMER_RESOURCE_TYPE_KEYWORDS
  CURSOR 1 BITMAP 2 ICON 3 MENU 4 DIALOG 5 STRING 6 FONTDIR 7 FONT 8 ACCELERATOR 9
  RCDATA 10 MESSAGETABLE 11 GROUP_CURSOR 12 GROUP_ICON 14 VERSION 16 HTML 23 MANIFEST 24)

# Normalises a type or name: "#<number>" for numbers, else the upper-case name.
function(_quillomer_resource_key text kind out)
  if(text MATCHES "^[0-9]+$")
    if(text GREATER 65535)
      message(FATAL_ERROR "quillomer_add_resources: ${kind} ${text} is larger than 65535")
    endif()
    math(EXPR number "${text}")
    set(${out} "#${number}" PARENT_SCOPE)
    return()
  endif()
  string(TOUPPER "${text}" upper)
  if(kind STREQUAL "TYPE")
    string(REGEX REPLACE "^RT_" "" keyword "${upper}")
    list(FIND _QUILLOMER_RESOURCE_TYPE_KEYWORDS "${keyword}" at)
    if(at GREATER_EQUAL 0 AND NOT keyword MATCHES "^[0-9]")
      math(EXPR at "${at} + 1")
      list(GET _QUILLOMER_RESOURCE_TYPE_KEYWORDS ${at} number)
      set(${out} "#${number}" PARENT_SCOPE)
      return()
    endif()
  endif()
  if(upper STREQUAL "" OR upper MATCHES "^#")
    message(FATAL_ERROR "quillomer_add_resources: bad ${kind} \"${text}\"")
  endif()
  set(${out} "${upper}" PARENT_SCOPE)
endfunction()

function(quillomer_add_resources target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "quillomer_add_resources: no target ${target}")
  endif()
  set(args ${ARGN})
  set(depends "")
  while(args)
    list(POP_FRONT args word)
    if(word STREQUAL "DEPENDS")
      set(depends ${args})
      break()
    endif()
    list(LENGTH args left)
    if(NOT word STREQUAL "TYPE" OR left LESS 5)
      message(FATAL_ERROR "quillomer_add_resources(${target}): expected TYPE <type> NAME <name> FILE <path>")
    endif()
    list(POP_FRONT args type name_word name file_word file)
    if(NOT name_word STREQUAL "NAME" OR NOT file_word STREQUAL "FILE")
      message(FATAL_ERROR "quillomer_add_resources(${target}): expected TYPE <type> NAME <name> FILE <path>")
    endif()
    _quillomer_resource_key("${type}" TYPE type_key)
    _quillomer_resource_key("${name}" NAME name_key)
    get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")

    get_property(keys TARGET ${target} PROPERTY QUILLOMER_RESOURCE_KEYS)
    list(FIND keys "${type_key}/${name_key}" seen)
    if(seen GREATER_EQUAL 0)
      message(FATAL_ERROR "quillomer_add_resources(${target}): ${type} ${name} added twice")
    endif()
    set_property(TARGET ${target} APPEND PROPERTY QUILLOMER_RESOURCE_KEYS "${type_key}/${name_key}")
    set_property(TARGET ${target} APPEND PROPERTY QUILLOMER_RESOURCE_TYPES "${type_key}")
    set_property(TARGET ${target} APPEND PROPERTY QUILLOMER_RESOURCE_NAMES "${name_key}")
    set_property(TARGET ${target} APPEND PROPERTY QUILLOMER_RESOURCE_FILES "${path}")
  endwhile()
  if(depends)
    add_dependencies(${target} ${depends})
  endif()

  get_property(scheduled TARGET ${target} PROPERTY QUILLOMER_RESOURCE_SCHEDULED)
  if(NOT scheduled)
    set_property(TARGET ${target} PROPERTY QUILLOMER_RESOURCE_SCHEDULED TRUE)
    # Deferred to the end of the top folder, so that calls from any folder land
    # in the one table. EVAL pins the target name now.
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _quillomer_write_resource_table \"${target}\")")
  endif()
endfunction()

# Escapes backslashes and double quotes for a C++ or assembler string.
function(_quillomer_c_string text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# "#10" becomes {nullptr, 10}; "NAME" becomes {"NAME", 0}.
function(_quillomer_resource_field key out)
  if(key MATCHES "^#([0-9]+)$")
    set(${out} "nullptr, ${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    _quillomer_c_string("${key}" quoted)
    set(${out} "${quoted}, 0" PARENT_SCOPE)
  endif()
endfunction()

function(_quillomer_write_resource_table target)
  get_property(types TARGET ${target} PROPERTY QUILLOMER_RESOURCE_TYPES)
  get_property(names TARGET ${target} PROPERTY QUILLOMER_RESOURCE_NAMES)
  get_property(files TARGET ${target} PROPERTY QUILLOMER_RESOURCE_FILES)
  list(LENGTH files count)
  math(EXPR last "${count} - 1")

  set(blobs "")
  set(rows "")
  foreach(i RANGE ${last})
    list(GET types ${i} type)
    list(GET names ${i} name)
    list(GET files ${i} file)
    _quillomer_c_string("${file}" quoted_file)
    _quillomer_resource_field("${type}" type_field)
    _quillomer_resource_field("${name}" name_field)
    string(APPEND blobs
      "asm(R\"quillomer(\n"
      "  .pushsection .rodata.quillomer_resources, \"a\", @progbits\n"
      "  .balign 16\n"
      "  .globl quillomer_resource_${i}\n"
      "  .hidden quillomer_resource_${i}\n"
      "quillomer_resource_${i}:\n"
      "  .incbin ${quoted_file}\n"
      "  .globl quillomer_resource_${i}_end\n"
      "  .hidden quillomer_resource_${i}_end\n"
      "quillomer_resource_${i}_end:\n"
      "  .byte 0\n"
      "  .popsection\n"
      ")quillomer\");\n"
      "extern \"C\" const unsigned char quillomer_resource_${i}[] __attribute__((visibility(\"hidden\")));\n"
      "extern \"C\" const unsigned char quillomer_resource_${i}_end[] __attribute__((visibility(\"hidden\")));\n")
    string(APPEND rows "    {${type_field}, ${name_field}, quillomer_resource_${i}, quillomer_resource_${i}_end},\n")
  endforeach()

  # Built with APPEND on one quoted string: a list would eat the semicolons.
  set(content "// Generated by quillomer_add_resources for ${target}; do not edit.\n")
  string(APPEND content "#include \"${_QUILLOMER_RESOURCE_TABLE_HEADER}\"\n\n${blobs}\n")
  string(APPEND content "namespace {\nconst QuillomerResource kEntries[] = {\n${rows}};\n}  // namespace\n\n")
  string(APPEND content
    "extern \"C\" const QuillomerResourceTable quillomer_resource_table = {kEntries, ${count}};\n")

  set(out "${CMAKE_BINARY_DIR}/generated/resources/${target}_resources.cpp")
  quillomer_write_if_changed("${out}" "${content}")
  target_sources(${target} PRIVATE "${out}")
  # The compiler's dependency list does not see .incbin: name the files.
  set_source_files_properties("${out}" TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${files}")
endfunction()
