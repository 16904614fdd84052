# Fails when engine code reaches into the screensaver module: the module
# builds on the engine's libraries, never the reverse.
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
