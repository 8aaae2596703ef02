# Test programs of the Windows build run under Wine, headless, in a prefix of
# its own inside the build folder, with no Mono or Gecko installer offered:
# Wine with this environment is the emulator through which CTest runs every
# program built here and GoogleTest lists their cases.
find_program(KEMTIFFN_WINE NAMES wine)
set(KEMTIFFN_WINE_PREFIX ${PROJECT_BINARY_DIR}/wineprefix)
set(KEMTIFFN_WINE_ENVIRONMENT
  WINEPREFIX=${KEMTIFFN_WINE_PREFIX} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
if(KEMTIFFN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${KEMTIFFN_WINE_ENVIRONMENT}
      ${KEMTIFFN_WINE})
endif()

# kemtiffn_wine_test(<name> COMMAND <program> <args>...): a test run under
# Wine once its prefix exists (the test wine.prefix, tests/windows.cmake).
function(kemtiffn_wine_test name)
  add_test(NAME ${name} ${ARGN})
  kemtiffn_wine_test_properties(${name})
endfunction()
# The same for tests already added in the calling folder.
function(kemtiffn_wine_test_properties)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 600)
endfunction()
