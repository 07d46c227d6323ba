# What an install gives others besides the modules: a CMake package and a pkg-config file
# that name the install directories, the licence, and the Debian package's copyright and
# changelog.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TVX_INSTALL_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/TalvorPerformanceMetrics")
configure_package_config_file(cmake/TalvorPerformanceMetricsConfig.cmake.in
    "${CMAKE_BINARY_DIR}/package/TalvorPerformanceMetricsConfig.cmake"
    INSTALL_DESTINATION "${TVX_INSTALL_CMAKE_DIR}"
    PATH_VARS TVX_INSTALL_QML_DIR TVX_INSTALL_PLUGINS_DIR)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/package/TalvorPerformanceMetricsConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES "${CMAKE_BINARY_DIR}/package/TalvorPerformanceMetricsConfig.cmake"
              "${CMAKE_BINARY_DIR}/package/TalvorPerformanceMetricsConfigVersion.cmake"
    DESTINATION "${TVX_INSTALL_CMAKE_DIR}")

set(TVX_INSTALL_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH TVX_PC_PREFIX_FROM_PCFILEDIR "/prefix/${TVX_INSTALL_PKGCONFIG_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" TVX_PC_PREFIX_FROM_PCFILEDIR "${TVX_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(cmake/talvor-performancemetrics.pc.in "${CMAKE_BINARY_DIR}/package/talvor-performancemetrics.pc" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/package/talvor-performancemetrics.pc" DESTINATION "${TVX_INSTALL_PKGCONFIG_DIR}")

# Debian's documentation directory: the copyright file in its machine-readable form, the
# changelog compressed as Debian keeps it (changelog.gz: the version has no Debian revision).
set(TVX_INSTALL_PACKAGE_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME}")
file(READ LICENSE _tvx_license)
# Each line of the licence indented by one space, blank ones as " ."
string(REGEX REPLACE "\n$" "" _tvx_license "${_tvx_license}")
string(REPLACE "\n\n" "\n.\n" _tvx_license "${_tvx_license}")
string(REPLACE "\n\n" "\n.\n" _tvx_license "${_tvx_license}")
string(REPLACE "\n" "\n " TVX_LICENSE_TEXT " ${_tvx_license}")
configure_file(packaging/copyright.in "${CMAKE_BINARY_DIR}/package/copyright" @ONLY)
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/package/changelog.gz"
    COMMAND sh -c "gzip -n -9 -c \"$1\" > \"$2\"" gzip "${PROJECT_SOURCE_DIR}/packaging/changelog" "${CMAKE_BINARY_DIR}/package/changelog.gz"
    DEPENDS packaging/changelog
    VERBATIM)
add_custom_target(tvx_package_changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/package/changelog.gz")
install(FILES "${CMAKE_BINARY_DIR}/package/copyright" "${CMAKE_BINARY_DIR}/package/changelog.gz"
    DESTINATION "${TVX_INSTALL_PACKAGE_DOC_DIR}")
