# Tests of the exact rotation search and of the pipeline around it.
function(cull_solver_test name library)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${library} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} TEST_PREFIX "solver." DISCOVERY_TIMEOUT 30)
endfunction()

cull_solver_test(solver_rotation_search_test cull_solver rotationSearch_test.cpp)
cull_solver_test(solver_solve_test cull_solve solve_test.cpp)
cull_solver_test(solver_refine_test cull_solve refine_test.cpp)
