# Projection shadows, scene materials, the snail and its bones.
target_sources(engine_product PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/ProjectionShadow.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/QuillomerSnail.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SceneMaterials.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SnailController.cpp)

# The scene materials on the built-in clock scene; the snail's track, rhythm
# and pose on generated scenes and on the clock scene; headless.
quillomer_add_test(engine_product_snail_tests
  SOURCES
    tests/SceneMaterialsTest.cpp
    tests/SnailControllerTest.cpp
    ${PROJECT_SOURCE_DIR}/platform/d3d8/tests/DeviceFixture.cpp
  LIBS engine_product tools_packagewriter)
if(TARGET engine_product_snail_tests)
  target_include_directories(engine_product_snail_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/d3d8/tests)
  quillomer_add_resources(engine_product_snail_tests ${QUILLOMER_EFFECT_RESOURCES}
    ${QUILLOMER_SCENE_RESOURCES}
    DEPENDS quillomer_scene)
endif()

# The projected shadow drawn on the GL device.
quillomer_add_test(engine_product_shadow_tests
  SOURCES
    tests/ProjectionShadowGLTest.cpp
    ${PROJECT_SOURCE_DIR}/platform/d3d8/tests/DeviceFixture.cpp
  LIBS engine_product tools_packagewriter)
if(TARGET engine_product_shadow_tests)
  target_include_directories(engine_product_shadow_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/d3d8/tests)
  quillomer_add_resources(engine_product_shadow_tests ${QUILLOMER_EFFECT_RESOURCES}
    TYPE CONTROLFILE NAME 108 FILE ${PROJECT_SOURCE_DIR}/resources/tuning/controlfile.txt)
endif()

# The product's snail frame on the GL device at the highest quality, against
# a reference picture (tests/fixtures).
quillomer_add_test(engine_product_snail_gl_tests
  SOURCES tests/QuillomerSnailGLTest.cpp
  LIBS engine_product tools_imagewriter)
if(TARGET engine_product_snail_gl_tests)
  target_compile_definitions(engine_product_snail_gl_tests PRIVATE
    QUILLOMER_SNAIL_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/tests/fixtures")
  quillomer_add_resources(engine_product_snail_gl_tests
    ${QUILLOMER_EFFECT_RESOURCES} ${QUILLOMER_CAUSTIC_RESOURCES} ${QUILLOMER_OBJECT_LIST_RESOURCES}
    ${QUILLOMER_SCENE_RESOURCES}
    DEPENDS quillomer_scene)
endif()
