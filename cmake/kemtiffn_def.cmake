# Writes the module definition of KEMTIFFN.DLL from the linker version script,
# so that the DLL exports exactly the names the shared library exports, under
# their undecorated names. The names that hosts of the original DLL import by
# number keep their numbers; every other name gets the next free number in
# the script's order.
#   cmake -DMAP=kemtiffn.map -DDEF=kemtiffn.def [-DLIBRARY=NAME.DLL]
#         [-DNM=nm -DOBJECTS=a.obj|b.obj...] -P kemtiffn_def.cmake
# With NM and OBJECTS, a name that the objects define as a __stdcall symbol
# (_Name@bytes, i686) is written with its decoration: linked with --kill-at,
# the DLL exports it undecorated while the import library still resolves the
# decorated references of hosts compiled against the header.
file(READ ${MAP} text)
string(REGEX REPLACE "/\\*[^*]*\\*/" "" text "${text}")
string(REGEX MATCH "global:([^}]*)local:" section "${text}")
if(NOT section)
  message(FATAL_ERROR "${MAP}: no global: ... local: section")
endif()
string(REGEX REPLACE "[ \t\r\n]+" "" names "${CMAKE_MATCH_1}")
string(REGEX REPLACE ";$" "" names "${names}")

set(fixed
  KemtTagNew 2 KemtTagFree 3 KemtTagSave 4 KemtTagRestore 5 KemtTagFlush 6 KemtTagCopy 7
  KemtTagGetTag 8 KemtTagGetType 9 KemtTagGetFlags 10 KemtTagGetCount 11 KemtTagGetData 12
  KemtTagGetOneLong 13 KemtTagSetFlags 14 KemtTagSetCount 15 KemtTagSetData 16
  KemtTagSetOneLong 17 KemtListCreate 18 KemtListDestroy 19 KemtListFind 20 KemtListInsert 21
  KemtListRemove 22 KemtListSize 23 KemtListIndex 24 KemIFEnvNew 25 KemIFEnvFree 26
  KemIFEnvAdd 27 KemIFEnvGetCount 28 KemIFEnvGetName 29 KemIFEnvGetID 30 KemIFEnvGetTags 31
  KemIFNew 32 KemIFFree 33 KemIFError 34 KemIFDocOpen 35 KemIFDocClose 36 KemIFDocTags 37
  KemIFDocPageCount 38 KemIFDocPageCheck 39 KemTiffNew 40 KemTiffFree 41 KemTiffError 42
  KemTiffDocOpen 43 KemTiffDocClose 44 KemTiffDocTags 45 KemTiffDocPageCount 46
  KemTiffDocPageMove 47 KemTiffDocPageDelete 48 KemTiffPageOpen 49 KemTiffPageReset 50
  KemTiffPageClose 51 KemTiffPageTags 52 KemTiffPageRead 53 KemTiffPageWrite 54
  KemTiffDocPageCheck 55 KemTiffPageGetData 56 KemIFDocPageMove 60 KemIFDocPageDelete 61
  KemIFPageOpen 62 KemIFPageReset 63 KemIFPageClose 64 KemIFPageTags 65 KemIFPageRead 66
  KemIFPageWrite 67 KemIFPageGetData 68 KemIFSetIOFns 69 KemIFGetIOFns 70
  KemIFEnvGetFormatCount 71 KemIFEnvGetFormat 72 KemtGetId 73 KemtToStr 74 KemtFromStr 75
  KemtPrint 76 KemtTagOrListFree 77 GetFormatCountProcEx 78 GetFormatNameProcEx 79)

if(NOT LIBRARY)
  set(LIBRARY KEMTIFFN.DLL)
endif()
get_filename_component(source ${MAP} NAME)
set(decorated)
if(NM AND OBJECTS)
  string(REPLACE "|" ";" objects "${OBJECTS}")
  execute_process(COMMAND ${NM} -g --defined-only ${objects}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} could not list the symbols of the objects")
  endif()
  string(REGEX MATCHALL "[ \t]_[A-Za-z0-9_]+@[0-9]+" decorated "${symbols}")
endif()

set(out "; Generated from ${source} at build time; do not edit.\nLIBRARY ${LIBRARY}\nEXPORTS\n")
set(next 80)
foreach(name IN LISTS names)
  list(FIND fixed ${name} at)
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET fixed ${at} ordinal)
  else()
    set(ordinal ${next})
    math(EXPR next "${next} + 1")
  endif()
  set(exported ${name})
  foreach(symbol IN LISTS decorated)
    if(symbol MATCHES "_${name}@([0-9]+)$")
      set(exported ${name}@${CMAKE_MATCH_1})
    endif()
  endforeach()
  string(APPEND out "  ${exported} @${ordinal}\n")
endforeach()
file(WRITE ${DEF}.tmp "${out}")
file(COPY_FILE ${DEF}.tmp ${DEF} ONLY_IF_DIFFERENT)
file(REMOVE ${DEF}.tmp)
