# The clock's hands and moon, the camera selector, the object lists, grass
# and noise rotations.
find_package(Boost REQUIRED COMPONENTS regex)
target_sources(engine_product PRIVATE ClockHands.cpp CameraSelector.cpp ObjectLists.cpp SceneModifiers.cpp)
target_link_libraries(engine_product PRIVATE Boost::regex)

# The two built-in name files of the object lists, as quillomer_add_resources
# arguments for the engine program and the tests.
set(QUILLOMER_OBJECT_LIST_RESOURCES
  TYPE RCDATA NAME UNDERWATER.TXT FILE ${PROJECT_SOURCE_DIR}/resources/scene/UNDERWATER.TXT
  TYPE RCDATA NAME ABOVEWATER.TXT FILE ${PROJECT_SOURCE_DIR}/resources/scene/ABOVEWATER.TXT
  CACHE INTERNAL "built-in object list files as quillomer_add_resources arguments")

quillomer_add_test(engine_product_scene_tests
  SOURCES
    tests/ClockHandsTest.cpp
    tests/CameraSelectorTest.cpp
    tests/ObjectListsTest.cpp
    tests/SceneModifiersTest.cpp
    ${PROJECT_SOURCE_DIR}/platform/d3d8/tests/DeviceFixture.cpp
  LIBS engine_product)
if(TARGET engine_product_scene_tests)
  target_include_directories(engine_product_scene_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/d3d8/tests)
  # The built-in clock scene, its cube maps and tuning values and the name
  # files, to turn the hands, fill the lists and set up the materials.
  quillomer_add_resources(engine_product_scene_tests ${QUILLOMER_EFFECT_RESOURCES} ${QUILLOMER_OBJECT_LIST_RESOURCES}
    ${QUILLOMER_SCENE_RESOURCES}
    DEPENDS quillomer_scene)
endif()

# The name files' reader and the camera-name parser under libFuzzer, built
# only with -DFUZZING=ON (clang):
#   build-fuzz/engine/src/product/scene_names_fuzzer -max_total_time=60 CORPUS_FOLDER engine/src/product/fuzz/corpus
if(FUZZING)
  add_executable(scene_names_fuzzer fuzz/SceneNamesFuzzer.cpp)
  target_link_libraries(scene_names_fuzzer PRIVATE engine_product)
  target_compile_options(scene_names_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(scene_names_fuzzer PRIVATE -fsanitize=fuzzer)
endif()
