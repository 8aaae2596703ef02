# What `cmake --install` puts under the prefix, and how other builds find it:
#   <libdir>/libkemtiffn.so.1.162, .so.1, .so   the library
#   <includedir>/kemtiffn.h                     the whole interface
#   <bindir>/kemtiff                            the tool (tools/CMakeLists.txt)
#   <libdir>/pkgconfig/kemtiffn.pc              pkg-config --cflags --libs kemtiffn
#   <libdir>/cmake/kemtiffn/                    find_package(kemtiffn): kemtiffn::kemtiffn
#   <datadir>/doc/kemtiffn/LICENSE              the MIT licence the package names
# (TIFF.KMJ beside the library has its own rule beside the target.) Both the
# pkg-config file and the CMake package locate the prefix from where they lie,
# so an installed tree may be moved.
include(CMakePackageConfigHelpers)

install(TARGETS kemtiffn EXPORT kemtiffnTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kemtiffn.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(KEMTIFFN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kemtiffn)
install(EXPORT kemtiffnTargets NAMESPACE kemtiffn:: DESTINATION ${KEMTIFFN_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kemtiffnConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kemtiffnConfig.cmake INSTALL_DESTINATION ${KEMTIFFN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kemtiffnConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kemtiffnConfig.cmake
  ${PROJECT_BINARY_DIR}/kemtiffnConfigVersion.cmake DESTINATION ${KEMTIFFN_CMAKE_DIR})

# The prefix as seen from the pkg-config file's own folder.
file(RELATIVE_PATH KEMTIFFN_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KEMTIFFN_PC_TO_PREFIX "${KEMTIFFN_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kemtiffn.pc.in ${PROJECT_BINARY_DIR}/kemtiffn.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kemtiffn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
