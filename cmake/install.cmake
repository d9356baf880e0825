# Installation: the shared library with its SONAME links, the public headers,
# a CMake package (find_package(zebreconstruction CONFIG) ->
# zebreconstruction::zebreconstruction, and with COMPONENTS io the file
# library zebreconstruction::io) and a pkg-config file for each library. The internal
# static library and the simulator are build-time only and are not installed.
include(CMakePackageConfigHelpers)

# Only the API is exported: hidden visibility keeps internals out, and the
# version script keeps out standard-library template code that the library
# instantiates (it would otherwise be exported as weak symbols).
set(ZEB_EXPORT_MAP ${CMAKE_CURRENT_LIST_DIR}/exports.map)
target_link_options(zebreconstruction PRIVATE "LINKER:--version-script=${ZEB_EXPORT_MAP}")
set_property(TARGET zebreconstruction APPEND PROPERTY LINK_DEPENDS ${ZEB_EXPORT_MAP})

set(ZEB_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zebreconstruction)

install(TARGETS zebreconstruction
  EXPORT zebreconstructionTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zebreconstruction
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(EXPORT zebreconstructionTargets
  NAMESPACE zebreconstruction::
  DESTINATION ${ZEB_CMAKE_PACKAGE_DIR})

# The file library, a component of the same package.
install(TARGETS zebreconstruction_io
  EXPORT zebreconstructionIoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT zebreconstructionIoTargets
  NAMESPACE zebreconstruction::
  DESTINATION ${ZEB_CMAKE_PACKAGE_DIR})

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/zebreconstructionConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zebreconstructionConfig.cmake
  INSTALL_DESTINATION ${ZEB_CMAKE_PACKAGE_DIR})
# The SONAME changes with the major version, so only the same major is compatible.
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/zebreconstructionConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/zebreconstructionConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/zebreconstructionConfigVersion.cmake
  DESTINATION ${ZEB_CMAKE_PACKAGE_DIR})

# The .pc file finds its prefix relative to its own directory, so the package
# stays usable wherever `cmake --install --prefix` puts it.
# (Absolute install directories are written as given.)
set(ZEB_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ZEB_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ZEB_PC_TO_PREFIX /${ZEB_PC_DIR} /)
  string(REGEX REPLACE "/$" "" ZEB_PC_TO_PREFIX "${ZEB_PC_TO_PREFIX}")
  set(ZEB_PC_PREFIX "\${pcfiledir}/${ZEB_PC_TO_PREFIX}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(ZEB_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(ZEB_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zebreconstruction.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/zebreconstruction.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zebreconstruction_io.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/zebreconstruction_io.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zebreconstruction.pc ${CMAKE_CURRENT_BINARY_DIR}/zebreconstruction_io.pc
  DESTINATION ${ZEB_PC_DIR})
