# cmake -DBUILD=<cull's build tree> -DSOURCE=<cull's sources> -DWORK=<scratch> -P check.cmake
# Installs the build tree into WORK/prefix and builds and runs the consumer
# project against it with find_package, then against the sources with
# add_subdirectory. Any failing step fails.
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGV}")
  endif()
endfunction()
file(REMOVE_RECURSE ${WORK})
get_filename_component(here ${CMAKE_SCRIPT_MODE_FILE} DIRECTORY)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} -S ${here} -B ${WORK}/installed -DCMAKE_PREFIX_PATH=${WORK}/prefix
    -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK}/installed --target consumer)
run(${WORK}/installed/consumer)
run(${CMAKE_COMMAND} -S ${here} -B ${WORK}/subdirectory -DCULL_SOURCE_DIR=${SOURCE}
    -DCMAKE_BUILD_TYPE=Release -DCULL_WITH_OCTAVE=OFF)
run(${CMAKE_COMMAND} --build ${WORK}/subdirectory --target consumer)
run(${WORK}/subdirectory/consumer)
