# Fails when a new configure of a built, unchanged tree leaves work for the
# next build: the two start scripts configure on every start, and anything a
# configure rewrites is made again before the screensaver shows.
#   cmake -DSOURCE_DIR=<repository> -DBINARY_DIR=<build folder>
#         -DNINJA=<ninja> -P CheckNothingToRebuild.cmake
# The build folder must be built first (the test script builds before it
# runs the tests); the check itself builds nothing, it asks ninja what it
# would do.
function(pending_work out)
  execute_process(COMMAND ${NINJA} -C ${BINARY_DIR} -n -d explain
    OUTPUT_VARIABLE output ERROR_VARIABLE explained RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "ninja -n failed in ${BINARY_DIR}:\n${output}${explained}")
  endif()
  if(output MATCHES "ninja: no work to do")
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "${output}${explained}" PARENT_SCOPE)
  endif()
endfunction()

pending_work(before)
if(before)
  message(FATAL_ERROR "${BINARY_DIR} is not built up to date, so what a configure changes cannot be told; "
                      "build it first. ninja would do:\n${before}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR}
  OUTPUT_QUIET ERROR_VARIABLE configureErrors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring ${BINARY_DIR} again failed:\n${configureErrors}")
endif()

pending_work(after)
if(after)
  message(FATAL_ERROR "A configure of the built, unchanged tree leaves work for the next build:\n${after}")
endif()
message(STATUS "A new configure leaves nothing to build")
