# The water surface with its simulation and effect, and the caustics.
target_sources(engine_product PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Water.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaterEffect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RefractionMask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Caustic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuillomerWater.cpp)
# The caustic vertex shader, as the program carries it (a "Caustic.vsh" in
# the working directory replaces it).
set(QUILLOMER_CAUSTIC_RESOURCES TYPE RCDATA NAME CAUSTIC.VSH FILE ${PROJECT_SOURCE_DIR}/resources/shaders/CAUSTIC.VSH
    CACHE INTERNAL "the built-in caustic shader as quillomer_add_resources arguments")

# The simulation and the water material on the Direct3D 8 layer's null
# backend, with the built-in effect files and control file.
quillomer_add_test(engine_product_water_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/WaterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/WaterRippleTest.cpp
    ${PROJECT_SOURCE_DIR}/platform/d3d8/tests/DeviceFixture.cpp
  LIBS engine_product)
if(TARGET engine_product_water_tests)
  target_include_directories(engine_product_water_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/d3d8/tests)
  quillomer_add_resources(engine_product_water_tests ${QUILLOMER_EFFECT_RESOURCES}
    TYPE CONTROLFILE NAME 108 FILE ${PROJECT_SOURCE_DIR}/resources/tuning/controlfile.txt)
endif()

# The caustic and the water's device objects on the GL device.
quillomer_add_test(engine_product_caustic_gl_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/CausticGLTest.cpp
    ${PROJECT_SOURCE_DIR}/platform/d3d8/tests/DeviceFixture.cpp
  LIBS engine_product)
if(TARGET engine_product_caustic_gl_tests)
  target_include_directories(engine_product_caustic_gl_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/d3d8/tests
                                                                     ${PROJECT_SOURCE_DIR}/engine/src/d3dapp/tests)
  quillomer_add_resources(engine_product_caustic_gl_tests ${QUILLOMER_EFFECT_RESOURCES} ${QUILLOMER_CAUSTIC_RESOURCES}
    TYPE CONTROLFILE NAME 108 FILE ${PROJECT_SOURCE_DIR}/resources/tuning/controlfile.txt)
endif()

# The clock scene under its water, against a reference picture per
# capability profile (tests/fixtures).
quillomer_add_test(engine_product_water_scene_gl_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/WaterSceneGLTest.cpp
  LIBS engine_product tools_imagewriter)
if(TARGET engine_product_water_scene_gl_tests)
  target_compile_definitions(engine_product_water_scene_gl_tests PRIVATE
    QUILLOMER_WATER_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/tests/fixtures")
  quillomer_add_resources(engine_product_water_scene_gl_tests
    ${QUILLOMER_EFFECT_RESOURCES} ${QUILLOMER_CAUSTIC_RESOURCES} ${QUILLOMER_OBJECT_LIST_RESOURCES}
    ${QUILLOMER_SCENE_RESOURCES}
    DEPENDS quillomer_scene)
endif()
