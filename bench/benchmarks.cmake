# Timings of the pruning engine (one pass and the repeated driver call).
add_executable(cull_bench cull_bench.cpp)
target_include_directories(cull_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(cull_bench PRIVATE cull_driver benchmark::benchmark)
