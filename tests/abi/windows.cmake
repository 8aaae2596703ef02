# The C boundary of KEMTIFFN.DLL: its export table against the version
# script, its imports, the header beside the real <windows.h>, and a C host
# linked through the import library.
add_test(NAME abi.dll_exported_names
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_dll_exports.sh ${CMAKE_OBJDUMP}
          $<TARGET_FILE:kemtiffn> ${PROJECT_SOURCE_DIR}/kemtiffn.map)
add_test(NAME abi.header_beside_real_windows_h
  COMMAND ${CMAKE_C_COMPILER} -std=c11 -Wall -Wextra -Werror -fsyntax-only -DKEMTIFFN_TEST_WINDOWS
          -I${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR}/beside_windows.c)

add_executable(abi_c_host ${CMAKE_CURRENT_LIST_DIR}/c_host.c)
target_link_libraries(abi_c_host PRIVATE kemtiffn)
kemtiffn_wine_test(abi.c_host COMMAND abi_c_host)
