# The driver against an independent Python evaluation of the same formulas,
# compared bit for bit on seeded random problems.
add_executable(reference_runner reference/reference_runner.cpp)
target_link_libraries(reference_runner PRIVATE cull_driver)
target_include_directories(reference_runner PRIVATE ${PROJECT_SOURCE_DIR})

find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME reference_bit_for_bit
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/reference/compare.py
                   --runner $<TARGET_FILE:reference_runner>)
  # The same problems on 2, 4 and 8 threads, which must agree bit for bit
  # with each other and with the reference; shares of 3 positions split even
  # the smallest problems.
  add_test(NAME reference_bit_for_bit_threads
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/reference/compare.py
                   --runner $<TARGET_FILE:reference_runner> --threads 2,4,8 --share 3)
endif()
