# Timings of the pruning engine (one pass and the repeated driver call).
add_executable(cull_bench cull_bench.cpp)
target_include_directories(cull_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(cull_bench PRIVATE cull_driver benchmark::benchmark)

# Timings of the pipeline and of the exact search alone.
add_executable(solve_bench solve_bench.cpp)
target_include_directories(solve_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(solve_bench PRIVATE cull_solve benchmark::benchmark)

# The whole answer by each road, and the search's thread scaling.
add_executable(road_bench road_bench.cpp)
target_include_directories(road_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(road_bench PRIVATE cull_solve benchmark::benchmark)
