# Degenerate data through the stand-in build of the plug-in, loaded by path.
if(TARGET cull_mex)
  add_executable(degenerate_test degenerate_test.cpp)
  target_link_libraries(degenerate_test PRIVATE cull_host GTest::gtest_main)
  target_compile_definitions(degenerate_test PRIVATE CULL_PLUGIN_PATH="$<TARGET_FILE:cull_mex>")
  add_dependencies(degenerate_test cull_mex)
  gtest_discover_tests(degenerate_test TEST_PREFIX "degenerate." DISCOVERY_MODE PRE_TEST)
  # The same fixtures with the plug-in on 8 threads.
  gtest_discover_tests(degenerate_test TEST_PREFIX "degenerate.threads8." DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT CULL_NUM_THREADS=8)
endif()
