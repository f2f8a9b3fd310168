# The OPC UA client.
target_sources(ua_stack PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientChannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientHighlevel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientSubscriptions.cpp)
