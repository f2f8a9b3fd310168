# OPC UA TCP transport and the secure channel (both roles), with the None security policy.
target_sources(ua_stack PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/securitypolicy_none.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_stdout.cpp)
target_sources(ua_stack PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SecureChannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SecureChannelHandshake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SecureChannelReceive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SecureChannelSend.cpp)
