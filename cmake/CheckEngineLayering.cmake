# Fails when an include runs up the layers, when engine code reaches into the
# screensaver module, or when engine code outside the script bindings uses
# them.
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

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
