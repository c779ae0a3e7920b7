# The large-call benchmark (a program, not a test): N = 20000 through the
# stand-in build of the plug-in, peak added memory per correspondence.
# It replaces malloc to count, which a sanitizer build cannot allow.
if(TARGET cull_mex AND NOT CULL_SANITIZE AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_executable(large_call ${CMAKE_CURRENT_LIST_DIR}/large_call.cpp)
  target_link_libraries(large_call PRIVATE cull_host)
  target_compile_definitions(large_call PRIVATE CULL_PLUGIN_PATH="$<TARGET_FILE:cull_mex>")
  add_dependencies(large_call cull_mex)
endif()

# The peak memory of the whole answer on large problems (a program, not a
# test), by the same counting of the heap.
if(NOT CULL_SANITIZE AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_executable(solve_memory ${CMAKE_CURRENT_LIST_DIR}/solve_memory.cpp)
  target_include_directories(solve_memory PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(solve_memory PRIVATE cull_solve)
endif()
