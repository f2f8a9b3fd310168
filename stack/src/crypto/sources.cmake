# Security over OpenSSL 3: primitives, the signing and encrypting policies, certificate stores and utilities.
target_sources(ua_stack PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/certificategroup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/certificates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crypto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/policies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/policyparams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/verify.cpp)
