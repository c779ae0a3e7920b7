# The stand-in host, driven through a probe plug-in that it loads by path.
add_library(probe_mex MODULE fixtures/probe_mex.cpp)
target_link_libraries(probe_mex PRIVATE mx mex)
if(WIN32)
  set(probe_suffix .mexw64)
else()
  set(probe_suffix .mexa64)
endif()
set_target_properties(probe_mex PROPERTIES
  OUTPUT_NAME probe PREFIX "" SUFFIX ${probe_suffix}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_link_options(probe_mex PRIVATE -Wl,--no-undefined)
endif()

add_executable(host_test host_test.cpp)
target_link_libraries(host_test PRIVATE cull_host GTest::gtest_main)
# libmx serves as a file that loads but has no mexFunction.
target_compile_definitions(host_test PRIVATE
  CULL_PROBE_PATH="$<TARGET_FILE:probe_mex>"
  CULL_MX_PATH="$<TARGET_FILE:mx>")
add_dependencies(host_test probe_mex)
gtest_discover_tests(host_test TEST_PREFIX "host." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
