# The shared node-opcua server fixture, included by tests/CMakeLists.txt before any test folder so
# that every tests/<module>/CMakeLists.txt can use it, whatever the folder order.
#
#   zo_add_gtest(NAME my_interop_test SOURCES ... LIBS zo_interop_support ...
#                LABELS interop FIXTURES ${ZO_OPCUA_SERVER_FIXTURE} ENV ${ZO_OPCUA_SERVER_ENV})
#
# or, shorter, zo_add_interop_gtest(NAME ... SOURCES ... LIBS ... [TIMEOUT ..] [ENV ..]), which adds
# the label, the fixture, the environment and the support library.
include_guard(GLOBAL)

# The pinned Node.js that scripts/bootstrap installs in .tools/node comes first, then PATH's.
find_program(ZO_NODE_EXECUTABLE NAMES node nodejs HINTS ${CMAKE_SOURCE_DIR}/.tools/node/node_modules/.bin
             DOC "Node.js, which runs the node-opcua test peers")
if(NOT ZO_NODE_EXECUTABLE)
  message(WARNING "Node.js not found: the interop tests will fail until it is installed (scripts/bootstrap test installs it)")
  set(ZO_NODE_EXECUTABLE node)
endif()
# RSA PKCS#1 v1.5 decryption (Basic128Rsa15, Basic256): Node 20 needs a flag for it, Node 22 has it
# as it is and rejects the flag.
set(ZO_NODE_LEGACY_RSA_FLAG --security-revert=CVE-2023-46809)
execute_process(COMMAND ${ZO_NODE_EXECUTABLE} ${ZO_NODE_LEGACY_RSA_FLAG} -e 0
                RESULT_VARIABLE zo_node_revert OUTPUT_QUIET ERROR_QUIET)
if(NOT zo_node_revert EQUAL 0)
  set(ZO_NODE_LEGACY_RSA_FLAG "")
endif()

set(ZO_INTEROP_NODE_MODULES ${CMAKE_SOURCE_DIR}/tests/interop/node_modules)
set(ZO_INTEROP_WORK_DIR ${CMAKE_BINARY_DIR}/tests/interop)
set(ZO_OPCUA_SERVER_DIR ${ZO_INTEROP_WORK_DIR}/opcua-server)
set(ZO_OPCUA_SERVER_INFO ${ZO_OPCUA_SERVER_DIR}/info.json)
set(ZO_OPCUA_SERVER_FIXTURE opcua_server)
set(ZO_OPCUA_SERVER_ENV "ZO_OPCUA_SERVER_INFO=${ZO_OPCUA_SERVER_INFO}")

function(zo_add_interop_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  set(extra)
  if(T_TIMEOUT)
    list(APPEND extra TIMEOUT ${T_TIMEOUT})
  endif()
  zo_add_gtest(NAME ${T_NAME} SOURCES ${T_SOURCES} LIBS zo_interop_support ${T_LIBS}
               LABELS interop FIXTURES ${ZO_OPCUA_SERVER_FIXTURE}
               ENV ${ZO_OPCUA_SERVER_ENV} ${T_ENV} ${extra})
endfunction()
