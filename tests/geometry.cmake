# Unit tests of the angular bound geometry: one executable per source file.
foreach(unit feasibleRegrionAngles azimuthBound boundingInterval arcsineBounds)
  add_executable(${unit}_test ${CMAKE_CURRENT_SOURCE_DIR}/${unit}_test.cpp)
  target_link_libraries(${unit}_test PRIVATE cull_geometry GTest::gtest_main)
  gtest_discover_tests(${unit}_test TEST_PREFIX "geometry.")
endforeach()
