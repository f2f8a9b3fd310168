# The secure channel (channel-to-channel over loopback) and the None policy.
zo_add_gtest(NAME stack_channel_test
  SOURCES test_channel.cpp
  LIBS zo::stack
  LABELS unit
  TIMEOUT 120)
target_include_directories(stack_channel_test PRIVATE ${CMAKE_SOURCE_DIR}/stack/src)

# The client without a server, and against the node-opcua fixture.
zo_add_gtest(NAME stack_client_test
  SOURCES test_client.cpp
  LIBS zo::stack
  LABELS unit
  TIMEOUT 120)
target_include_directories(stack_client_test PRIVATE ${CMAKE_SOURCE_DIR}/stack/src)
zo_add_interop_gtest(NAME stack_client_interop_test
  SOURCES test_client_interop.cpp
  LIBS zo::stack
  TIMEOUT 600)

# The client's heap allocations per read over a long run against the node-opcua fixture.
zo_add_interop_gtest(NAME stack_client_allocations_interop_test
  SOURCES test_client_allocations.cpp alloc_hooks.cpp
  LIBS zo::stack
  TIMEOUT 600)
target_include_directories(stack_client_allocations_interop_test PRIVATE ${CMAKE_SOURCE_DIR}/stack/src)

# Read throughput and latency against node-opcua, next to node-opcua's client (a tool, not a test).
add_executable(stack_bench_client bench_client.cpp)
target_link_libraries(stack_bench_client PRIVATE zo::stack zo_interop_support)
target_compile_definitions(stack_bench_client PRIVATE ZO_BENCH_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
zo_warnings(stack_bench_client)

# The client's blocking calls beside other runners of its loop, given-up requests and new sessions, against our
# server; the loop's send batches around delayed callbacks.
zo_add_gtest(NAME stack_client_loops_test
  SOURCES test_client_loops.cpp
  LIBS zo::stack zo_interop_support
  LABELS unit
  TIMEOUT 180)
target_include_directories(stack_client_loops_test PRIVATE ${CMAKE_SOURCE_DIR}/stack/src)
