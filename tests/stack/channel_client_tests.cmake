# The secure channel (channel-to-channel over loopback) and the None policy.
zo_add_gtest(NAME stack_channel_test
  SOURCES test_channel.cpp
  LIBS zo::stack
  LABELS unit
  TIMEOUT 120)
target_include_directories(stack_channel_test PRIVATE ${CMAKE_SOURCE_DIR}/stack/src)
