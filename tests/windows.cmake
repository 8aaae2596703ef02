# The Windows test programs: built with the cross compiler and run under Wine
# through CTest (cmake/KemtiffnWine.cmake makes Wine the emulator). Tests
# that need POSIX facilities stay in the Linux build (docs/windows.md lists
# them).

# The test programs in their own folder, not beside the DLL: a program there
# would find TIFF.KMJ in its own directory, naming a library it does not use
# (it links the library's objects). Wine finds the DLL through WINEPATH.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# GoogleTest from Debian's sources, built for the target.
set(KEMTIFFN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
if(NOT EXISTS ${KEMTIFFN_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found at ${KEMTIFFN_GTEST_SOURCE}: "
                      "install Debian's googletest package or set KEMTIFFN_GTEST_SOURCE")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KEMTIFFN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main)
  target_compile_options(${target} PRIVATE -w)
endforeach()

# Support code that needs no POSIX.
file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
list(REMOVE_ITEM support
  ${CMAKE_CURRENT_SOURCE_DIR}/support/made_corpus.cpp  # runs Pillow and ImageMagick
  ${CMAKE_CURRENT_SOURCE_DIR}/support/tool_run.cpp     # runs the tool with fork and exec
  ${CMAKE_CURRENT_SOURCE_DIR}/support/entry_conformance.cpp) # compares with libtiff
add_library(kemtiffn_test_support STATIC ${support})
target_include_directories(kemtiffn_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kemtiffn_test_support PUBLIC kemtiffn_static gtest)
target_compile_definitions(kemtiffn_test_support PUBLIC
  KEMTIFFN_FIXTURES_DIR="${KEMTIFFN_FIXTURES_DIR}"
  KEMTIFFN_TESTS_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
  KEMTIFFN_TESTS_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")

add_subdirectory(imagefile/drivers)
add_dependencies(kemtiffn_test_support kemtiffn_test_drivers kemtiffn_example_driver kemtiffn)
target_compile_definitions(kemtiffn_test_support PUBLIC
  KEMTIFFN_TEST_DRIVERS_DIR="${KEMTIFFN_TEST_DRIVERS_DIR}"
  KEMTIFFN_EXAMPLE_DRIVER="$<TARGET_FILE:kemtiffn_example_driver>"
  KEMTIFFN_LIBRARY_FILE="$<TARGET_FILE:kemtiffn>")

# Test files that need POSIX: fork, signals, descriptors, dirent, ELF notes,
# errno mapping, or a tool run through fork and exec.
set(posix_only
  platform/directory_search_test.cpp   # opendir/readdir matching and MS-DOS dates from time_t
  platform/file_access_test.cpp        # file modes and descriptors
  platform/file_error_status_test.cpp  # the errno table
  platform/file_copy_test.cpp          # copy_file_range between descriptors, /dev/shm
  platform/file_io_test.cpp            # descriptor I/O
  platform/handle_fork_test.cpp        # fork
  platform/library_version_test.cpp    # ELF version notes
  platform/local_file_reads_test.cpp   # read calls counted in /proc/self/io
  platform/version_text_test.cpp       # the ELF note of the texts
  tiff/bigtiff_write_test.cpp          # compared with libtiff's tools
  tiff/crash_loop_test.cpp             # fork and signals
  tiff/large_file_test.cpp             # sparse files compared with libtiff's tools
  tiff/long_name_test.cpp              # PATH_MAX paths
  tiff/page_append_writes_test.cpp     # write calls counted in /proc/self/io
  tiff/page_copy_data_test.cpp         # copy_file_range, /dev/shm
  tiff/page_copy_subdirs_made_test.cpp # files made and read by exiftool, tifffile, libtiff
  tiff/subpage_write_test.cpp          # read back by exiftool, tifffile, libtiff
)

# The conformance suite compares with libtiff, which is not built for Windows.
include(GoogleTest)
foreach(subsystem core platform tiff imagefile catalogue windows)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}/*_test.cpp)
  foreach(source ${sources})
    file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${source})
    if(relative IN_LIST posix_only)
      continue()
    endif()
    get_filename_component(name ${source} NAME_WE)
    set(target ${subsystem}_${name})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE kemtiffn_test_support gtest_main)
    # Each case in a process of its own, as in the Linux build: cases may
    # rely on a fresh process. Listed under Wine when CTest starts, one
    # program after another (listing them in parallel while building let
    # Wine drop or stall a listing now and then).
    if(KEMTIFFN_WINE_RUNS)
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        NO_PRETTY_VALUES PROPERTIES TIMEOUT 600)
    endif()
  endforeach()
endforeach()

include(abi/windows.cmake)
