# The libFuzzer target of the sanitizer build (cmake/CullSanitize.cmake
# includes this file once every target exists): MEX calls of the plug-in
# file through the stand-in host. Not a test; scripts/test-hardening runs it
# for a bounded time on the seeds in corpus/.
if(TARGET cull_mex AND TARGET cull_host)
  add_executable(fuzz_mex_call ${CMAKE_CURRENT_LIST_DIR}/fuzz_mex_call.cpp)
  target_link_libraries(fuzz_mex_call PRIVATE cull_host)
  # libFuzzer's archive named by hand rather than by -fsanitize=fuzzer at the
  # link: that would list libstdc++ ahead of the shared ASan runtime, which
  # must come first. Its coverage hooks are in every object already.
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.fuzzer-${CMAKE_SYSTEM_PROCESSOR}.a
    OUTPUT_VARIABLE cull_libfuzzer OUTPUT_STRIP_TRAILING_WHITESPACE)
  target_compile_options(fuzz_mex_call PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_mex_call PRIVATE ${cull_libfuzzer})
  target_compile_definitions(fuzz_mex_call PRIVATE CULL_PLUGIN_PATH="$<TARGET_FILE:cull_mex>")
  # The plug-in's coverage hooks bind to libFuzzer's in this executable.
  set_target_properties(fuzz_mex_call PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(fuzz_mex_call cull_mex)
endif()

# The pipeline cullSolve, called directly: host-free, on every road.
if(TARGET cull_solve)
  add_executable(fuzz_solve ${CMAKE_CURRENT_LIST_DIR}/fuzz_solve.cpp)
  target_include_directories(fuzz_solve PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(fuzz_solve PRIVATE cull_solve)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.fuzzer-${CMAKE_SYSTEM_PROCESSOR}.a
    OUTPUT_VARIABLE cull_libfuzzer OUTPUT_STRIP_TRAILING_WHITESPACE)
  target_compile_options(fuzz_solve PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_solve PRIVATE ${cull_libfuzzer})
endif()
