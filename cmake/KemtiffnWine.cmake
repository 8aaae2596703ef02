# Test programs of the Windows build run under Wine, headless, in a prefix of
# its own inside the build folder, with no Mono or Gecko installer offered:
# Wine with this environment is the emulator through which CTest runs every
# program built here and GoogleTest lists their cases.
find_program(KEMTIFFN_WINE NAMES wine)
set(KEMTIFFN_WINE_PREFIX ${PROJECT_BINARY_DIR}/wineprefix)
# WINEPATH: programs outside bin/ (the tests) find KEMTIFFN.DLL there.
set(KEMTIFFN_WINE_ENVIRONMENT
  WINEPREFIX=${KEMTIFFN_WINE_PREFIX} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
  WINEPATH=Z:${PROJECT_BINARY_DIR}/bin)
# The prefix is made here, at configure time, before any program needs it,
# and a probe program of the build's architecture is run. Where Wine is
# missing or cannot start, KEMTIFFN_WINE_RUNS is off and the tests that need
# it are left out with a message (tests/windows.cmake).
set(KEMTIFFN_WINE_RUNS OFF)
# What Wine prints while the prefix is made and its server started goes to a
# file, not through a pipe: Wine's background services outlive the command
# that starts them and would hold a pipe open, and CMake waits for a pipe to
# close.
set(KEMTIFFN_WINE_LOG ${PROJECT_BINARY_DIR}/wine-setup.log)
if(KEMTIFFN_WINE)
  if(NOT EXISTS ${KEMTIFFN_WINE_PREFIX}/system.reg)
    message(STATUS "Making the Wine prefix ${KEMTIFFN_WINE_PREFIX}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${KEMTIFFN_WINE_ENVIRONMENT}
                            ${KEMTIFFN_WINE} wineboot --init
                    OUTPUT_FILE ${KEMTIFFN_WINE_LOG} ERROR_FILE ${KEMTIFFN_WINE_LOG} TIMEOUT 300)
  endif()
  find_program(KEMTIFFN_WINESERVER NAMES wineserver)
  if(KEMTIFFN_WINESERVER)
    # The server writes the new prefix's registry (system.reg) when it
    # ends, a few seconds after the last program: wait for that.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${KEMTIFFN_WINE_ENVIRONMENT}
                            ${KEMTIFFN_WINESERVER} -w
                    OUTPUT_FILE ${KEMTIFFN_WINE_LOG} ERROR_FILE ${KEMTIFFN_WINE_LOG} TIMEOUT 120)
  endif()
  # The first Wine program of a session starts Wine's background services,
  # which inherit its output: a test listing captured through a pipe would
  # then wait for them. A persistent server with the services started here,
  # their output going nowhere, spares every later program that
  # (scripts/test-windows.sh stops the server; by hand: wineserver -k).
  if(KEMTIFFN_WINESERVER AND EXISTS ${KEMTIFFN_WINE_PREFIX}/system.reg)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${KEMTIFFN_WINE_ENVIRONMENT}
                            ${KEMTIFFN_WINESERVER} -p
                    OUTPUT_FILE ${KEMTIFFN_WINE_LOG} ERROR_FILE ${KEMTIFFN_WINE_LOG} TIMEOUT 60)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${KEMTIFFN_WINE_ENVIRONMENT}
                            ${KEMTIFFN_WINE} wineboot
                    OUTPUT_FILE ${KEMTIFFN_WINE_LOG} ERROR_FILE ${KEMTIFFN_WINE_LOG} TIMEOUT 300)
  endif()
  if(EXISTS ${KEMTIFFN_WINE_PREFIX}/system.reg)
    # Through cmake/wine-run.sh, which tries a start that Wine itself failed
    # again.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${KEMTIFFN_WINE_ENVIRONMENT}
        sh ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${KEMTIFFN_WINE})
    # A program of this build's architecture must run: the 32-bit one needs
    # Wine's 32-bit part (Debian's wine32).
    set(probe ${PROJECT_BINARY_DIR}/CMakeFiles/wine_probe.c)
    file(WRITE ${probe} "int main(void) { return 0; }\n")
    try_run(probe_run probe_built ${PROJECT_BINARY_DIR}/CMakeFiles/wine_probe ${probe})
    if(probe_built AND probe_run EQUAL 0)
      set(KEMTIFFN_WINE_RUNS ON)
      # For scripts: this build's programs run under Wine.
      file(WRITE ${PROJECT_BINARY_DIR}/wine-runs "")
    else()
      unset(CMAKE_CROSSCOMPILING_EMULATOR)
    endif()
  endif()
endif()
if(NOT KEMTIFFN_WINE_RUNS)
  file(REMOVE ${PROJECT_BINARY_DIR}/wine-runs)
  message(WARNING "Wine cannot run here: the Windows programs are built, their tests are not")
  set(KEMTIFFN_NO_TEST_RUNS ON)
endif()

# kemtiffn_wine_test(<name> COMMAND <program> <args>...): a test run under
# Wine; nothing where Wine cannot run.
function(kemtiffn_wine_test name)
  if(KEMTIFFN_WINE_RUNS)
    add_test(NAME ${name} ${ARGN})
    kemtiffn_wine_test_properties(${name})
  endif()
endfunction()
# Properties of tests run under Wine, for tests already added in the calling
# folder.
function(kemtiffn_wine_test_properties)
  set_tests_properties(${ARGN} PROPERTIES TIMEOUT 600)
endfunction()
