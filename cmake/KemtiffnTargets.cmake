# Functions that build the library's layers and the libraries that plug into it.

# kemtiffn_add_layer(<layer> SOURCES <file>... [SEES <lower layer>...]
#                    [OTHER_SYSTEM <file>...])
#
# Builds src/<layer> (the calling folder) as the object library
# kemtiffn_<layer>. Its sources see the public header, their own folder and
# the folders of the lower layers named by SEES, and nothing else: each layer
# compiles against a view folder holding links to exactly those folders, so an
# include of a higher layer's header fails to compile. The platform layer is
# the lowest, core sees platform, tiff sees both. OTHER_SYSTEM names the
# sources on disk that belong to the other system's build (POSIX or Windows).
function(kemtiffn_add_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;SEES;OTHER_SYSTEM")
  # A source file on disk that the list does not name would be left out of
  # the library without a word: refuse it here.
  file(GLOB on_disk RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(file ${on_disk})
    if(NOT file IN_LIST arg_SOURCES AND NOT file IN_LIST arg_OTHER_SYSTEM)
      message(FATAL_ERROR "src/${layer}/${file} is not in the source list of src/${layer}/CMakeLists.txt")
    endif()
  endforeach()

  set(view ${PROJECT_BINARY_DIR}/layer_views/${layer})
  file(MAKE_DIRECTORY ${view})
  foreach(seen ${layer} ${arg_SEES})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${seen} ${view}/${seen} SYMBOLIC)
  endforeach()

  add_library(kemtiffn_${layer} OBJECT ${arg_SOURCES})
  target_include_directories(kemtiffn_${layer} PRIVATE ${PROJECT_SOURCE_DIR}/include ${view})
  target_compile_definitions(kemtiffn_${layer} PRIVATE KEMTIFFN_BUILD)
  # The library never throws and never relies on exceptions or RTTI.
  target_compile_options(kemtiffn_${layer} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

# kemtiffn_add_driver(<name> SOURCES <file>...)
#
# A driver library: a shared object made from the given sources that links
# libkemtiffn and exports exactly one name, the driver setup entry point
# "KemIFSetup" (cmake/driver.map); everything else in it stays local. Its
# sources see only the public header.
#
# On Windows the driver is a DLL whose module definition (made from the same
# script) exports the setup routine; VERSION <ms> <ls> gives it a version
# resource with that fixed file version, which is where the environment
# reads a Windows driver's version. NO_SETUP: a test's driver that lacks the
# setup routine on purpose, and so has nothing to name in a definition.
function(kemtiffn_add_driver name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_SETUP" "" "SOURCES;VERSION")
  set(map ${PROJECT_SOURCE_DIR}/cmake/driver.map)
  add_library(${name} SHARED ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE kemtiffn)
  if(WIN32)
    kemtiffn_windows_driver(${name} "${arg_VERSION}" ${arg_NO_SETUP})
    return()
  endif()
  # The version script decides what is exported, so the setup routine needs
  # no visibility attribute of its own.
  set_target_properties(${name} PROPERTIES
    C_VISIBILITY_PRESET default CXX_VISIBILITY_PRESET default
    LINK_DEPENDS ${map})
  target_link_options(${name} PRIVATE -Wl,--version-script=${map})
  if(NOT KEMTIFFN_SANITIZE AND NOT KEMTIFFN_TSAN)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
