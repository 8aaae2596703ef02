# KEMTIFFN.DLL: the library as a Windows DLL, with its import library
# (libKEMTIFFN.dll.a), its version resource, and a module definition made at
# build time from kemtiffn.map, so that the DLL and the shared library export
# the same names. On i686 the exports are __stdcall; the definition names
# them undecorated and the linker joins each to its decorated symbol.
set(KEMTIFFN_DEF ${PROJECT_BINARY_DIR}/kemtiffn.def)
add_custom_command(OUTPUT ${KEMTIFFN_DEF}
  COMMAND ${CMAKE_COMMAND} -DMAP=${KEMTIFFN_VERSION_SCRIPT} -DDEF=${KEMTIFFN_DEF}
          -DNM=${CMAKE_NM} "-DOBJECTS=$<JOIN:${KEMTIFFN_OBJECTS},|>"
          -P ${PROJECT_SOURCE_DIR}/cmake/kemtiffn_def.cmake
  DEPENDS ${KEMTIFFN_VERSION_SCRIPT} ${PROJECT_SOURCE_DIR}/cmake/kemtiffn_def.cmake
          ${KEMTIFFN_OBJECTS}
  COMMENT "Module definition of KEMTIFFN.DLL from kemtiffn.map" VERBATIM)
target_sources(kemtiffn PRIVATE ${KEMTIFFN_DEF})
set_target_properties(kemtiffn PROPERTIES OUTPUT_NAME KEMTIFFN PREFIX "" SUFFIX ".DLL")
target_link_options(kemtiffn PRIVATE -Wl,--kill-at -Wl,--no-undefined)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The linker's own import library loses the decoration with --kill-at;
  # dlltool makes one whose decorated symbols import the undecorated names.
  find_program(KEMTIFFN_DLLTOOL NAMES ${CMAKE_DLLTOOL} dlltool REQUIRED)
  add_custom_command(TARGET kemtiffn POST_BUILD
    COMMAND ${KEMTIFFN_DLLTOOL} --kill-at --def ${KEMTIFFN_DEF} --dllname KEMTIFFN.DLL
            --output-lib $<TARGET_LINKER_FILE:kemtiffn>
    VERBATIM)
endif()
target_sources(kemtiffn PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/kemtiffn_win32.rc)
# version: the file versions of driver DLLs.
set(KEMTIFFN_WIN32_LIBS version)
target_link_libraries(kemtiffn PRIVATE ${KEMTIFFN_WIN32_LIBS})

# The Windows side of kemtiffn_add_driver (KemtiffnTargets.cmake): the
# driver's module definition from cmake/driver.map, and a version resource
# when a version is given as its two 32-bit words.
function(kemtiffn_windows_driver name version no_setup)
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(no_setup)
    return()
  endif()
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
  add_custom_command(OUTPUT ${def}
    COMMAND ${CMAKE_COMMAND} -DMAP=${PROJECT_SOURCE_DIR}/cmake/driver.map -DDEF=${def}
            -DLIBRARY=$<TARGET_FILE_NAME:${name}> -P ${PROJECT_SOURCE_DIR}/cmake/kemtiffn_def.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/driver.map ${PROJECT_SOURCE_DIR}/cmake/kemtiffn_def.cmake)
  target_sources(${name} PRIVATE ${def})
  # A driver is only ever reached through GetProcAddress("KemIFSetup"): the
  # linker joins the undecorated name to the __stdcall symbol, and the
  # driver's import library is never used.
  target_link_options(${name} PRIVATE -Wl,--enable-stdcall-fixup -Wl,--no-undefined)
  if(version)
    list(GET version 0 ms)
    list(GET version 1 ls)
    string(REGEX REPLACE "[uU]$" "" ms "${ms}")
    string(REGEX REPLACE "[uU]$" "" ls "${ls}")
    math(EXPR v1 "(${ms} >> 16) & 0xFFFF")
    math(EXPR v2 "${ms} & 0xFFFF")
    math(EXPR v3 "(${ls} >> 16) & 0xFFFF")
    math(EXPR v4 "${ls} & 0xFFFF")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
    file(WRITE ${rc} "#include <winver.h>\n1 VERSIONINFO\nFILEVERSION ${v1},${v2},${v3},${v4}\n"
         "PRODUCTVERSION ${v1},${v2},${v3},${v4}\nFILETYPE VFT_DLL\nBEGIN\n"
         "  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"040904b0\"\n    BEGIN\n"
         "      VALUE \"FileVersion\", \"${v1}.${v2}.${v3}.${v4}\"\n    END\n  END\n"
         "  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x0409, 1200\n  END\nEND\n")
    target_sources(${name} PRIVATE ${rc})
  endif()
endfunction()

