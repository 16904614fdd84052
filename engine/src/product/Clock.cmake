# Sources: target_sources(engine_product PRIVATE ...); tests: quillomer_add_test(...).
target_sources(engine_product PRIVATE
  Quillomer.cpp QuillomerFrame.cpp QuillomerSound.cpp QuillomerTuning.cpp MainScene.cpp)

quillomer_add_test(engine_product_rules_tests
  SOURCES tests/QuillomerRulesTest.cpp
  LIBS engine_product)

# The product over the built-in clock scene on the null device, with its
# sounds on OpenAL Soft's null output.
quillomer_add_test(engine_product_app_tests
  SOURCES tests/QuillomerSceneTest.cpp tests/WaterShoreTest.cpp
    ${PROJECT_SOURCE_DIR}/platform/d3d8/tests/DeviceFixture.cpp
  LIBS engine_product platform_win32_testing)
if(TARGET engine_product_app_tests)
  target_include_directories(engine_product_app_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/d3d8/tests)
  quillomer_add_resources(engine_product_app_tests ${QUILLOMER_EFFECT_RESOURCES}
    ${QUILLOMER_SCENE_RESOURCES}
    TYPE RCDATA NAME UNDERWATER.TXT FILE ${PROJECT_SOURCE_DIR}/resources/scene/UNDERWATER.TXT
    TYPE RCDATA NAME ABOVEWATER.TXT FILE ${PROJECT_SOURCE_DIR}/resources/scene/ABOVEWATER.TXT
    TYPE RCDATA NAME 200 FILE ${QUILLOMER_MUSIC}
    TYPE RCDATA NAME 201 FILE ${QUILLOMER_AMBIENT}
    TYPE RCDATA NAME 202 FILE ${QUILLOMER_CLOCKTICKS}
    TYPE RCDATA NAME CAUSTIC.VSH FILE ${PROJECT_SOURCE_DIR}/resources/shaders/CAUSTIC.VSH
    DEPENDS quillomer_scene quillomer_sounds)
endif()

# The settings defaults from the adapter on the display's GL driver.
quillomer_add_test(engine_product_settings_tests
  SOURCES tests/QuillomerSettingsGLTest.cpp
  LIBS engine_product)
