# Every formula is evaluated one rounded double operation at a time, in the
# order written: results are compared bit for bit, so no contraction into
# fused multiply-adds and nothing that lets the compiler reassociate.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
elseif(MSVC)
  add_compile_options(/fp:precise /fp:contract- /W4)
endif()
