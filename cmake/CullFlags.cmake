# Every formula is evaluated one rounded double operation at a time, in the
# order written: results are compared bit for bit, so no contraction into
# fused multiply-adds and nothing that lets the compiler reassociate.
if(MSVC)
  # MSVC and clang-cl. /fp:precise keeps the order. MSVC then contracts only
  # with /fp:contract (Visual Studio 2022 on), or before 2022 with /arch:AVX2
  # or above: neither is ever set here. clang-cl reads /fp:precise as
  # -ffp-contract=on, so it is told off explicitly.
  add_compile_options(/fp:precise /W4)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(/clang:-ffp-contract=off)
  endif()
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # GCC (MinGW included), Clang and AppleClang.
  add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
else()
  message(WARNING "cull: no floating-point flags known for ${CMAKE_CXX_COMPILER_ID}; "
                  "results may differ from other builds")
endif()
