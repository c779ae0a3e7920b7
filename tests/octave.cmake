# The Octave build of the plug-ins, run by GNU Octave itself.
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
  # The tests in the help texts, as Octave's test runs them.
  add_test(NAME octave_help_tests
           COMMAND ${OCTAVE_CLI} --no-gui --norc --quiet --no-history
                   --eval "${octave_path} n = 0; for f = {'cull', 'cullsolve', 'cullrefine'}, [p, t] = test(f{1}, 'quiet'); n = n + (p != t || t == 0); end, exit(n)")
  # Ctrl-C in the middle of long calls, at Octave's prompt under a
  # pseudo-terminal.
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME octave_interrupt
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/octave/interrupt.py ${OCTAVE_CLI}
                     ${PROJECT_BINARY_DIR}/mex ${PROJECT_SOURCE_DIR}/examples)
    set_tests_properties(octave_interrupt PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()
