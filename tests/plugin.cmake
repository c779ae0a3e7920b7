# The stand-in build of the plug-in, loaded by the stand-in host by its path.
if(TARGET cull_mex)
  add_executable(plugin_test plugin_test.cpp)
  target_link_libraries(plugin_test PRIVATE cull_host cull_engine GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(plugin_test PRIVATE CULL_PLUGIN_PATH="$<TARGET_FILE:cull_mex>")
  # The plug-in's operator new must bind to the test's, which fails on demand.
  set_target_properties(plugin_test PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(plugin_test cull_mex)
  if(CULL_OCTAVE_PLUGIN)
    target_compile_definitions(plugin_test PRIVATE
      CULL_OCTAVE_RESULTS="${CMAKE_CURRENT_BINARY_DIR}/octave_results.bin")
  endif()
  gtest_discover_tests(plugin_test TEST_PREFIX "plugin." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES FIXTURES_REQUIRED octave_results)

  find_program(READELF readelf)
  if(READELF AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_test(NAME plugin.exports_only_mexFunction
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/plugin/check_elf_symbols.sh
                     ${READELF} $<TARGET_FILE:cull_mex>)
  endif()
endif()

# The plug-in cullsolve, the same way.
if(TARGET cullsolve_mex)
  add_executable(cullsolve_plugin_test cullsolvePlugin_test.cpp)
  target_link_libraries(cullsolve_plugin_test PRIVATE cull_host cull_engine GTest::gmock GTest::gtest_main)
  target_compile_definitions(cullsolve_plugin_test PRIVATE
    CULL_SOLVE_PLUGIN_PATH="$<TARGET_FILE:cullsolve_mex>")
  add_dependencies(cullsolve_plugin_test cullsolve_mex)
  gtest_discover_tests(cullsolve_plugin_test TEST_PREFIX "plugin." DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60)
  if(READELF AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_test(NAME plugin.cullsolve_exports_only_mexFunction
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/plugin/check_elf_symbols.sh
                     ${READELF} $<TARGET_FILE:cullsolve_mex>)
  endif()
endif()

# The plug-in cullrefine, the same way.
if(TARGET cullrefine_mex)
  add_executable(cullrefine_plugin_test cullrefinePlugin_test.cpp)
  target_link_libraries(cullrefine_plugin_test PRIVATE cull_host cull_engine GTest::gmock GTest::gtest_main)
  target_compile_definitions(cullrefine_plugin_test PRIVATE
    CULL_REFINE_PLUGIN_PATH="$<TARGET_FILE:cullrefine_mex>")
  add_dependencies(cullrefine_plugin_test cullrefine_mex)
  gtest_discover_tests(cullrefine_plugin_test TEST_PREFIX "plugin." DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60)
  if(READELF AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_test(NAME plugin.cullrefine_exports_only_mexFunction
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/plugin/check_elf_symbols.sh
                     ${READELF} $<TARGET_FILE:cullrefine_mex>)
  endif()
endif()
