# Timings of the pruning engine (one pass and the repeated driver call).
add_executable(cull_bench cull_bench.cpp)
target_include_directories(cull_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(cull_bench PRIVATE cull_driver benchmark::benchmark)

# Timings of the pipeline and of the exact search alone.
add_executable(solve_bench solve_bench.cpp)
target_include_directories(solve_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(solve_bench PRIVATE cull_solve benchmark::benchmark)
