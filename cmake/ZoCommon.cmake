# Shared build helpers.

set(ZO_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

function(zo_warnings target)
  target_compile_options(${target} PRIVATE ${ZO_WARNINGS})
endfunction()

# zo_add_gtest(NAME <name> SOURCES <files...> LIBS <libs...> LABELS <unit|interop...>
#              [TIMEOUT <s>] [FIXTURES <fixtures...>] [ENV <k=v...>])
# Builds one GoogleTest executable and registers its tests with CTest.
function(zo_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  zo_warnings(${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  include(GoogleTest)
  set(props LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  gtest_discover_tests(${T_NAME} PROPERTIES ${props} DISCOVERY_TIMEOUT 60)
endfunction()
