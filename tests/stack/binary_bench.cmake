# Binary codec benchmark beside node-opcua (prints figures; not a test): build/tests/stack/zo_binary_bench
add_executable(zo_binary_bench ${CMAKE_SOURCE_DIR}/tools/bench_binary.cpp)
target_link_libraries(zo_binary_bench PRIVATE zo::stack)
target_include_directories(zo_binary_bench PRIVATE ${CMAKE_SOURCE_DIR}/stack/src)
target_compile_definitions(zo_binary_bench PRIVATE
  ZO_NODE="${ZO_NODE}"
  ZO_BENCH_SCRIPT="${CMAKE_SOURCE_DIR}/tools/bench_binary.mjs"
  ZO_INTEROP_DIR="${ZO_INTEROP_DIR}")
zo_warnings(zo_binary_bench)
