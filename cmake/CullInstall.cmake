# The C++ library for other CMake projects: targets cull::geometry,
# cull::engine, cull::solver, cull::driver and cull::solve, the same names
# after add_subdirectory and after find_package(cull) of an installation
# (cmake --install), which puts the headers under include/cull/ and a
# package configuration under lib/cmake/cull/.
include(CMakePackageConfigHelpers)

set(cull_libraries geometry engine solver driver solve)
foreach(name ${cull_libraries})
  add_library(cull::${name} ALIAS cull_${name})
  set_target_properties(cull_${name} PROPERTIES EXPORT_NAME ${name})
endforeach()
list(TRANSFORM cull_libraries PREPEND cull_ OUTPUT_VARIABLE cull_targets)

install(TARGETS ${cull_targets} EXPORT cullTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cull)
foreach(folder geometry engine solver)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cull
          FILES_MATCHING PATTERN "*.h" PATTERN "CMakeFiles" EXCLUDE)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/gateway/driver.h ${PROJECT_SOURCE_DIR}/gateway/solve.h
              ${PROJECT_SOURCE_DIR}/gateway/refine.h ${PROJECT_SOURCE_DIR}/gateway/progress.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cull/gateway)

set(cull_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/cull)
install(EXPORT cullTargets NAMESPACE cull:: DESTINATION ${cull_config_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/cullConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/cullConfig.cmake
                              INSTALL_DESTINATION ${cull_config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cullConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cullConfig.cmake ${PROJECT_BINARY_DIR}/cullConfigVersion.cmake
        DESTINATION ${cull_config_dir})
