# Projection shadows, scene materials, the snail and its bones.
target_sources(engine_product PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/SnailController.cpp)

# The snail's track, rhythm and pose on generated scenes and on the built-in
# clock scene, headless.
quillomer_add_test(engine_product_snail_tests
  SOURCES
    tests/SnailControllerTest.cpp
    ${PROJECT_SOURCE_DIR}/platform/d3d8/tests/DeviceFixture.cpp
  LIBS engine_product tools_packagewriter)
if(TARGET engine_product_snail_tests)
  target_include_directories(engine_product_snail_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/d3d8/tests)
  quillomer_add_resources(engine_product_snail_tests ${QUILLOMER_EFFECT_RESOURCES}
    TYPE RCDATA NAME 101 FILE ${QUILLOMER_SCENE_PACKAGE}
    DEPENDS quillomer_scene)
endif()
