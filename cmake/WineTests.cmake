# Windows test programs run under wine64 in a prefix made for this test run.
# The 32-bit test build (win32-tests) runs them in a win64 prefix of the
# emulated 64-bit Windows of scripts/emu32.sh, where 32-bit programs run as
# they do for users: through WoW64.
set(WINE_STATE_DIR ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${WINE_STATE_DIR})

set(WINE_TESTS_ENABLED OFF)
set(WINE_KIND wine64)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND EXISTS /usr/lib/wine/wine64)
  set(WINE_TESTS_ENABLED ON)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686" AND PROJECT_DELIVERY_DIR)
  set(WINE_TESTS_ENABLED ON)
  set(WINE_KIND emu32)
endif()

if(WINE_TESTS_ENABLED)
  add_test(NAME wine_prefix_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-env.sh start ${WINE_STATE_DIR} ${WINE_KIND})
  set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  add_test(NAME wine_prefix_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-env.sh stop ${WINE_STATE_DIR})
  set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine)
endif()

# add_wine_test(NAME name [TIMEOUT s] [LANE32] COMMAND target-or-script args...)
# LANE32: also one of the tests of the 32-bit lane (label lane32, run by the
# win32-tests test preset), chosen for what only the 32-bit files can get wrong.
# A test that runs inside the Wine prefix: a Windows target runs through the
# emulator, a host script sources ${WINE_STATE_DIR}/env itself; skipped where Wine cannot run it
# (the 32-bit delivery build itself: its tests are the win32-tests build's).
function(add_wine_test)
  cmake_parse_arguments(ARG "LANE32" "NAME;TIMEOUT" "COMMAND" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_wine_test: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT WINE_TESTS_ENABLED)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wineprefix
    TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "WINE_STATE_DIR=${WINE_STATE_DIR}")
  if(ARG_LANE32)
    set_tests_properties(${ARG_NAME} PROPERTIES LABELS lane32)
  endif()
endfunction()
