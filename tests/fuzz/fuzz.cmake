# The libFuzzer targets of the sanitizer build (cmake/CullSanitize.cmake
# includes this file once every target exists). Not tests: scripts/
# test-hardening runs each for a bounded time on its seeds:
#   fuzz_mex_call   MEX calls of the plug-in cull through the stand-in host (corpus/)
#   fuzz_mex_solve  MEX calls of cullsolve, with Name, Value pairs, and of
#                   cullrefine, the same way (corpus-mex-solve/)
#   fuzz_solve      the pipeline cullSolve, called directly (corpus-solve/)
# libFuzzer's archive is named by hand rather than by -fsanitize=fuzzer at
# the link: that would list libstdc++ ahead of the shared ASan runtime,
# which must come first. Its coverage hooks are in every object already.
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.fuzzer-${CMAKE_SYSTEM_PROCESSOR}.a
  OUTPUT_VARIABLE cull_libfuzzer OUTPUT_STRIP_TRAILING_WHITESPACE)
function(cull_add_fuzzer target)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE ${cull_libfuzzer})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
endfunction()

# The plug-ins' coverage hooks bind to libFuzzer's in these executables.
if(TARGET cull_mex AND TARGET cull_host)
  cull_add_fuzzer(fuzz_mex_call)
  target_link_libraries(fuzz_mex_call PRIVATE cull_host)
  target_compile_definitions(fuzz_mex_call PRIVATE CULL_PLUGIN_PATH="$<TARGET_FILE:cull_mex>")
  set_target_properties(fuzz_mex_call PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(fuzz_mex_call cull_mex)
endif()
if(TARGET cullsolve_mex AND TARGET cullrefine_mex AND TARGET cull_host)
  cull_add_fuzzer(fuzz_mex_solve)
  target_link_libraries(fuzz_mex_solve PRIVATE cull_host)
  target_compile_definitions(fuzz_mex_solve PRIVATE
    CULL_SOLVE_PLUGIN_PATH="$<TARGET_FILE:cullsolve_mex>"
    CULL_REFINE_PLUGIN_PATH="$<TARGET_FILE:cullrefine_mex>")
  set_target_properties(fuzz_mex_solve PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(fuzz_mex_solve cullsolve_mex cullrefine_mex)
endif()

# The pipeline cullSolve, called directly: host-free, on every road.
if(TARGET cull_solve)
  cull_add_fuzzer(fuzz_solve)
  target_include_directories(fuzz_solve PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(fuzz_solve PRIVATE cull_solve)
endif()
