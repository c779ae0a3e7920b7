# CULL_SANITIZE=ON builds every target (libraries, plug-ins, tests) with
# AddressSanitizer (LeakSanitizer included) and UndefinedBehaviorSanitizer;
# the first report aborts the process, so it fails the test that ran it.
# A plug-in runs inside its host's process, so the plug-in file and the
# stand-in host libraries are instrumented like the tests that load them.
#
# With clang the build also has the libFuzzer target fuzz_mex_call
# (tests/fuzz/), and every target carries libFuzzer's coverage hooks so that
# the fuzzer sees the edges of the plug-in it loads.
#
# Sanitizers change neither the floating-point flags of CullFlags.cmake nor
# the order of any operation, so results stay bit for bit.
option(CULL_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

set(CULL_FUZZ OFF)
if(CULL_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "CULL_SANITIZE needs GCC or Clang, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  # Octave cannot load an instrumented plug-in without preloading the
  # sanitizer runtime: leave its plug-in out unless asked for explicitly.
  if(NOT DEFINED CULL_WITH_OCTAVE)
    set(CULL_WITH_OCTAVE OFF CACHE BOOL "Build the Octave plug-in when mkoctfile is found")
  elseif(CULL_WITH_OCTAVE)
    message(WARNING "CULL_SANITIZE with CULL_WITH_OCTAVE: Octave's tests need the ASan runtime preloaded")
  endif()

  set(cull_sanitizers -fsanitize=address,undefined)
  add_compile_options(${cull_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer
                      -fno-optimize-sibling-calls -g)
  add_link_options(${cull_sanitizers})

  # plugin_test replaces operator new(size_t) and delete with malloc and
  # free, as the standard allows, and relies on the library's nothrow new
  # calling its replacement. The sanitizer runtime's own nothrow new (used
  # by libmx for array headers) does not, so ASan would see a nothrow new
  # released by the test's delete, that is by free. In that test every new
  # and delete is malloc and free already, so the mismatch check can tell
  # nothing apart there; it is switched off for its tests alone, at ctest
  # time, when gtest_discover_tests has listed them.
  function(cull_sanitize_test_guards)
    if(NOT TARGET plugin_test)
      return()
    endif()
    set(guards ${PROJECT_BINARY_DIR}/tests/cull_sanitize_guards.cmake)
    file(WRITE ${guards} [=[
if(plugin_test_TESTS)
  set_tests_properties(${plugin_test_TESTS} PROPERTIES
    ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::alloc_dealloc_mismatch=0")
endif()
]=])
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR}/tests APPEND PROPERTY TEST_INCLUDE_FILES ${guards})
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL cull_sanitize_test_guards)

  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Clang links its static runtime into executables only, which leaves a
    # plug-in linked with --no-undefined (gateway/, tests/) with unresolved
    # sanitizer symbols. The shared runtime resolves them for every binary,
    # and one runtime serves the host and the plug-in it loads; an rpath
    # finds it without LD_LIBRARY_PATH.
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so
      OUTPUT_VARIABLE cull_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${cull_asan_runtime}" OR NOT EXISTS "${cull_asan_runtime}")
      message(FATAL_ERROR "CULL_SANITIZE: clang's shared ASan runtime is missing (Debian: libclang-rt-14-dev)")
    endif()
    get_filename_component(cull_asan_dir "${cull_asan_runtime}" DIRECTORY)
    add_link_options(-shared-libasan "LINKER:-rpath,${cull_asan_dir}")

    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
    set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=fuzzer")
    check_cxx_source_compiles([[
      #include <cstddef>
      #include <cstdint>
      extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
    ]] CULL_HAVE_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(CULL_HAVE_LIBFUZZER)
      set(CULL_FUZZ ON)
      # Coverage only: the fuzzer executable alone links libFuzzer itself.
      add_compile_options(-fsanitize=fuzzer-no-link)
      # The fuzzer needs cull_host and the plug-in; both exist only once the
      # top-level file has been read to its end.
      cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR}
                     CALL include ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz.cmake)
    endif()
  endif()
endif()

# CULL_TSAN=ON builds every target with ThreadSanitizer instead: the pool's
# hand-offs, the shares of a candidate and of the search, and the plug-ins
# called on several threads, watched for data races. With GCC, whose
# runtime is a shared library, so that one runtime serves a host and the
# plug-ins it loads (clang 14's shared runtime does not start here).
option(CULL_TSAN "Build everything with ThreadSanitizer (GCC)" OFF)
if(CULL_TSAN)
  if(CULL_SANITIZE)
    message(FATAL_ERROR "CULL_TSAN and CULL_SANITIZE exclude each other")
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "CULL_TSAN needs GCC, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  if(NOT DEFINED CULL_WITH_OCTAVE)
    set(CULL_WITH_OCTAVE OFF CACHE BOOL "Build the Octave plug-in when mkoctfile is found")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
endif()
