# Fails when an include runs up the layers, when engine code reaches into the
# screensaver module, when engine code outside the script bindings uses them,
# when an include climbs with "../" out of its folder, or when the build-time
# tools and the programs reach into each other.
#   cmake -DSOURCE_DIR=<repository> -P CheckEngineLayering.cmake
# Every rule is checked and each finding listed before the check fails.
# SOURCE_DIR may be any tree laid out as the repository: the suite also runs
# the check over cmake/layering-fixture, where includes are planted that break
# the rules.
set(problems "")

# The engine's folders build on one another in the order engine/CMakeLists.txt
# adds them: a folder's sources, tests and public headers include headers of
# their own folder and of the folders added before it, never of a folder
# added after it. Every engine library carries the whole include folder, so
# the compiler alone would let such an include through.
file(STRINGS ${SOURCE_DIR}/engine/CMakeLists.txt added REGEX "^add_subdirectory\\(src/")
set(layers "")
foreach(line IN LISTS added)
  string(REGEX REPLACE "^add_subdirectory\\(src/([^)]+)\\).*" "\\1" layer "${line}")
  list(APPEND layers ${layer})
endforeach()

# The files of one layer: engine/src/<layer> and engine/include/<layer>.
function(layer_files layer out)
  file(GLOB_RECURSE files
    ${SOURCE_DIR}/engine/src/${layer}/*.cpp ${SOURCE_DIR}/engine/src/${layer}/*.h
    ${SOURCE_DIR}/engine/include/${layer}/*.h)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Lines of the files that include a header of one of the layers named.
function(includes_of files names out)
  list(JOIN names "|" alternatives)
  set(found "")
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${alternatives})/")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
      string(APPEND found "  ${name}: ${line}\n")
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(upward "")
set(above ${layers})
foreach(layer IN LISTS layers)
  list(REMOVE_AT above 0)
  if(NOT above)
    break()
  endif()
  layer_files(${layer} files)
  includes_of("${files}" "${above}" found)
  string(APPEND upward "${found}")
endforeach()
list(JOIN layers " < " order)
if(upward)
  string(APPEND problems "Includes run up the engine's layers (${order}, the order of engine/CMakeLists.txt):\n${upward}")
endif()

# The screensaver module builds on the settings library and what lies below
# it, nothing of the engine above.
list(FIND layers settings at)
math(EXPR first_above "${at} + 1")
list(SUBLIST layers ${first_above} -1 above_settings)
file(GLOB_RECURSE module_files ${SOURCE_DIR}/frontend/*.cpp ${SOURCE_DIR}/frontend/*.h)
includes_of("${module_files}" "${above_settings}" found)
if(found)
  string(APPEND problems "The screensaver module includes engine code above the settings library:\n${found}")
endif()

# The engine never reaches into the module (the module builds on the
# engine's libraries, never the reverse).
file(GLOB_RECURSE sources
  ${SOURCE_DIR}/engine/*.cpp ${SOURCE_DIR}/engine/*.h ${SOURCE_DIR}/engine/*CMakeLists.txt)
set(found "")
foreach(file IN LISTS sources)
  file(STRINGS ${file} lines REGEX "#include [\"<]frontend/|frontend_[a-z]+|/frontend/")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
    string(APPEND found "  ${name}: ${line}\n")
  endforeach()
endforeach()
if(found)
  string(APPEND problems "The engine uses the screensaver module's code:\n${found}")
endif()

# The engine starts no scene scripts (the README says so): outside their own
# folder nothing includes the script bindings or links their library.
file(GLOB_RECURSE engineSources
  ${SOURCE_DIR}/engine/src/*.cpp ${SOURCE_DIR}/engine/src/*.h ${SOURCE_DIR}/engine/src/*CMakeLists.txt)
set(scripted "")
foreach(file IN LISTS engineSources)
  if(file MATCHES "/engine/src/animation/")
    continue()
  endif()
  file(STRINGS ${file} lines REGEX "engine_animation_scripts|#include [\"<]animation/(Lua|Unit\\.h|UnitManager)")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
    string(APPEND scripted "  ${name}: ${line}\n")
  endforeach()
endforeach()
if(scripted)
  string(APPEND problems "Engine code outside the script bindings uses them; the README says the engine does not:\n${scripted}")
endif()

# The folder a file belongs to, as the rules above and below see folders: an
# engine layer (its sources and its public headers together), the module, one
# tool, one platform interface.
function(unit_of file out)
  file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
  set(unit "")
  foreach(layer IN LISTS layers)
    if(rel MATCHES "^engine/(src|include)/${layer}/")
      set(unit "engine layer ${layer}")
    endif()
  endforeach()
  if(NOT unit)
    if(rel MATCHES "^(tools|platform)/([^/]+)/")
      set(unit "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
    elseif(rel MATCHES "^([^/]+)/")
      set(unit "${CMAKE_MATCH_1}")
    else()
      set(unit "the top folder")
    endif()
  endif()
  set(${out} "${unit}" PARENT_SCOPE)
endfunction()

# An include written with "../" names no layer, so the rules above would not
# see it: one that climbs out of its own folder into another is refused
# whatever it reaches. Another folder's header is included by the name its
# folder gives it (and only where the rules allow).
file(GLOB_RECURSE climbing_candidates
  ${SOURCE_DIR}/engine/*.cpp ${SOURCE_DIR}/engine/*.h
  ${SOURCE_DIR}/frontend/*.cpp ${SOURCE_DIR}/frontend/*.h
  ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.h
  ${SOURCE_DIR}/platform/*.cpp ${SOURCE_DIR}/platform/*.h)
# The conformance probes are the exception: the reference implementation's
# runner compiles one probe file with no include folders of ours, so a probe
# reaches the header it shares with another interface's probes by its path.
list(FILTER climbing_candidates EXCLUDE REGEX "^${SOURCE_DIR}/platform/[^/]+/tests/probes/")
set(climbing "")
foreach(file IN LISTS climbing_candidates)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\./")
  if(NOT lines)
    continue()
  endif()
  unit_of(${file} from)
  get_filename_component(dir ${file} DIRECTORY)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" included "${line}")
    get_filename_component(target "${dir}/${included}" ABSOLUTE)
    unit_of(${target} to)
    if(NOT to STREQUAL from)
      file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
      string(APPEND climbing "  ${name}: ${line} (into ${to})\n")
    endif()
  endforeach()
endforeach()
if(climbing)
  string(APPEND problems "Includes climb with \"../\" out of their own folder:\n${climbing}")
endif()

# The tools generate built-in data at build time, before the engine is
# built: their code includes only the tools' own headers (a header beside it,
# or one in a tool's include or source folder, which its library hands on).
# Their tests may read back what a tool wrote through the engine and the
# platform layer, never through the module. And no program carries a tool:
# engine and module code outside tests includes no tool header.
file(GLOB tool_include_dirs LIST_DIRECTORIES true ${SOURCE_DIR}/tools/*/include)
file(GLOB tool_source_dirs LIST_DIRECTORIES true ${SOURCE_DIR}/tools/*/src)
file(GLOB_RECURSE tool_files ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.h)
set(tool_reach "")
foreach(file IN LISTS tool_files)
  file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  get_filename_component(dir ${file} DIRECTORY)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" included "${line}")
    if(name MATCHES "/tests/")
      if(included MATCHES "^frontend/")
        string(APPEND tool_reach "  ${name}: ${line}\n")
      endif()
      continue()
    endif()
    set(found_in_tools FALSE)
    foreach(base IN LISTS dir tool_include_dirs tool_source_dirs)
      if(EXISTS "${base}/${included}")
        get_filename_component(target "${base}/${included}" ABSOLUTE)
        if(target MATCHES "^${SOURCE_DIR}/tools/")
          set(found_in_tools TRUE)
        endif()
      endif()
    endforeach()
    if(NOT found_in_tools)
      string(APPEND tool_reach "  ${name}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(tool_reach)
  string(APPEND problems "The tools include what is not a tool's header:\n${tool_reach}")
endif()

set(tool_headers "")
foreach(base IN LISTS tool_include_dirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${base} ${base}/*)
  list(APPEND tool_headers ${children})
endforeach()
if(tool_headers)
  file(GLOB_RECURSE program_files
    ${SOURCE_DIR}/engine/*.cpp ${SOURCE_DIR}/engine/*.h ${SOURCE_DIR}/frontend/*.cpp ${SOURCE_DIR}/frontend/*.h)
  list(FILTER program_files EXCLUDE REGEX "/tests/")
  includes_of("${program_files}" "${tool_headers}" found)
  if(found)
    string(APPEND problems "Program code includes a build-time tool:\n${found}")
  endif()
endif()

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
