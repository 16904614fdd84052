# Fails when engine code reaches into the screensaver module (the module
# builds on the engine's libraries, never the reverse), or when engine code
# outside the script bindings uses them.
#   cmake -DSOURCE_DIR=<repository> -P CheckEngineLayering.cmake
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
  message(FATAL_ERROR "The engine uses the screensaver module's code:\n${found}")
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
  message(FATAL_ERROR "Engine code outside the script bindings uses them; the README says the engine does not:\n${scripted}")
endif()
