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
zo_add_interop_gtest(NAME stack_client_interop_test
  SOURCES test_client_interop.cpp
  LIBS zo::stack
  TIMEOUT 600)
