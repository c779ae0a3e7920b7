# Tests of the pruning engine and of the host-free driver.
function(cull_engine_test name library)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${library} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} TEST_PREFIX "engine." DISCOVERY_TIMEOUT 30)
endfunction()

cull_engine_test(engine_classify_test cull_engine classify_test.cpp)
cull_engine_test(engine_sweep_test cull_engine sweep_test.cpp)
cull_engine_test(engine_rotation_check_test cull_engine rotationCheck_test.cpp)
cull_engine_test(engine_cull_test cull_engine cull_test.cpp)
cull_engine_test(engine_driver_test cull_driver driver_test.cpp)
cull_engine_test(engine_guarantee_test cull_driver guarantee_test.cpp)
