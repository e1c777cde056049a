# Installs the three libraries with their SONAME links, their public headers
# under include/ovkit (by their paths from the source root, as the headers
# include each other), the CMake package ovkit with its version file and the
# targets ovkit::ovtypes64, ovkit::fenmark64 and ovkit::trovex64, one .pc file
# per library, and the host program trovexhost. The build tree holds the same
# package over the build's files, so that a consumer may also find it there.
include(CMakePackageConfigHelpers)

set(OV_LIBRARIES ovtypes64 fenmark64 trovex64)
set(OV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ovkit)

install(TARGETS ${OV_LIBRARIES} EXPORT ovkitTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS trovexhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

foreach(library ${OV_LIBRARIES})
  get_target_property(headers ${library} OV_PUBLIC_HEADERS)
  foreach(header ${headers})
    get_filename_component(dir ${header} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${OV_INSTALL_INCLUDE_DIR}/${dir})
  endforeach()
  get_target_property(headers ${library} OV_GENERATED_HEADERS)
  if(headers)
    foreach(header ${headers})
      get_filename_component(dir ${header} DIRECTORY)
      install(FILES ${OV_GENERATED_INCLUDE_DIR}/${header} DESTINATION ${OV_INSTALL_INCLUDE_DIR}/${dir})
    endforeach()
  endif()
endforeach()

install(EXPORT ovkitTargets NAMESPACE ovkit:: DESTINATION ${OV_CMAKE_DIR})
export(EXPORT ovkitTargets NAMESPACE ovkit:: FILE ${PROJECT_BINARY_DIR}/ovkitTargets.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ovkitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ovkitConfig.cmake INSTALL_DESTINATION ${OV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ovkitConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ovkitConfig.cmake ${PROJECT_BINARY_DIR}/ovkitConfigVersion.cmake
  DESTINATION ${OV_CMAKE_DIR})

# The .pc files find the prefix from their own place, so that an install under
# another prefix (cmake --install --prefix) still reads right.
file(RELATIVE_PATH OV_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" OV_PC_PREFIX "\${pcfiledir}/${OV_PC_PREFIX}")
file(RELATIVE_PATH OV_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH OV_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR}/ovkit)
foreach(library ${OV_LIBRARIES})
  string(TOUPPER ${library} upper)
  set(OV_PC_NAME ${library})
  set(OV_PC_VERSION ${${upper}_VERSION})
  if(library STREQUAL "ovtypes64")
    set(OV_PC_DESCRIPTION "The kit's types library: matrices, arrays, strings, files, time stamps, data packets")
    set(OV_PC_REQUIRES "")
  elseif(library STREQUAL "fenmark64")
    set(OV_PC_DESCRIPTION "Sparse linear algebra: assembly, sparse Cholesky and LU, solves, partial inverses")
    set(OV_PC_REQUIRES "ovtypes64 = ${OVTYPES64_VERSION}")
  else()
    set(OV_PC_DESCRIPTION "Packet-processor plug-in with a C interface, loaded with dlopen")
    set(OV_PC_REQUIRES "ovtypes64 = ${OVTYPES64_VERSION}")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/ovkit.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${library}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${library}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
