# The Octave build of the plug-in, run by GNU Octave itself.
if(CULL_OCTAVE_PLUGIN)
  find_program(OCTAVE_CLI octave-cli REQUIRED)
  set(octave_path "addpath('${PROJECT_BINARY_DIR}/mex'); addpath('${PROJECT_SOURCE_DIR}/examples'); addpath('${CMAKE_CURRENT_SOURCE_DIR}/octave');")
  add_test(NAME octave_cull
           COMMAND ${OCTAVE_CLI} --no-gui --norc --quiet --no-history --eval "${octave_path} test_cull")
  add_test(NAME octave_cullsolve
           COMMAND ${OCTAVE_CLI} --no-gui --norc --quiet --no-history --eval "${octave_path} test_cullsolve")
  add_test(NAME octave_export_results
           COMMAND ${OCTAVE_CLI} --no-gui --norc --quiet --no-history
                   --eval "${octave_path} export_results('${CMAKE_CURRENT_BINARY_DIR}/octave_results.bin')")
  set_tests_properties(octave_export_results PROPERTIES FIXTURES_SETUP octave_results)
endif()
