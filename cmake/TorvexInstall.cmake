# Install rules and packaging: the tool, the library with its headers, the
# CMake package (find_package(torvex) -> torvex::torvex), the pkg-config file,
# the manual page, shell completions and the Debian package (cpack -G DEB).
# The version everywhere is PROJECT_VERSION from the root project() call.

include(CMakePackageConfigHelpers)

set(TORVEX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/torvex"
    CACHE STRING "Where the CMake package files of torvex are installed")
set(TORVEX_PACKAGE_MAINTAINER "Torvex developers <torvex@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

# Consumers include headers that need C++20.
target_compile_features(torvex PUBLIC cxx_std_20)

# The tool and the library.
install(TARGETS torvex-cui RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS torvex EXPORT torvexTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/torvex"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
        FILES_MATCHING PATTERN "*.h")

# CMake package.
install(EXPORT torvexTargets NAMESPACE torvex:: DESTINATION "${TORVEX_INSTALL_CMAKEDIR}")
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/torvexConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/torvexConfig.cmake"
  INSTALL_DESTINATION "${TORVEX_INSTALL_CMAKEDIR}")
# Before 1.0 a minor version may break the interface.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/torvexConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/torvexConfig.cmake"
              "${PROJECT_BINARY_DIR}/torvexConfigVersion.cmake"
        DESTINATION "${TORVEX_INSTALL_CMAKEDIR}")

# pkg-config file. Paths are relative to the file's own place (${pcfiledir}),
# so the same file serves `cmake --install --prefix X` and the Debian package,
# whose prefix differs from the configured one.
function(torvex_pc_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TORVEX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _torvex_pc_up "/r/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/r")
  string(REGEX REPLACE "/$" "" _torvex_pc_up "${_torvex_pc_up}")
  set(TORVEX_PC_PREFIX "\${pcfiledir}/${_torvex_pc_up}")
endif()
torvex_pc_path(TORVEX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
torvex_pc_path(TORVEX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/torvex.pc.in" "${PROJECT_BINARY_DIR}/torvex.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/torvex.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# Manual page, with the version filled in.
configure_file("${PROJECT_SOURCE_DIR}/doc/torvex-cui.1.in" "${PROJECT_BINARY_DIR}/torvex-cui.1" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/torvex-cui.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# Shell completions, where bash-completion, zsh and fish look for them.
install(FILES "${PROJECT_SOURCE_DIR}/completion/torvex-cui.bash"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions"
        RENAME torvex-cui)
install(FILES "${PROJECT_SOURCE_DIR}/completion/_torvex-cui"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions")
install(FILES "${PROJECT_SOURCE_DIR}/completion/torvex-cui.fish"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d")

if(TORVEX_BUILD_TESTS)
  # The bash completion, driven against the built tool.
  add_test(NAME completion_bash
           COMMAND bash "${PROJECT_SOURCE_DIR}/tests/completion_test.sh"
                   "$<TARGET_FILE:torvex-cui>" "${PROJECT_SOURCE_DIR}/completion/torvex-cui.bash")
endif()

# Debian package: cpack -G DEB in the build directory.
if(PROJECT_IS_TOP_LEVEL)
  set(CPACK_PACKAGE_NAME "torvex")
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_PACKAGE_VENDOR "Torvex developers")
  set(CPACK_PACKAGE_CONTACT "${TORVEX_PACKAGE_MAINTAINER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "torvex-cui keeps intervals of tracked time, each with any number of tags, as\n"
    "lines of plain text in month files under one data directory. It lists the\n"
    "timers, starts and stops them, and adds or removes tags. A data file is\n"
    "backed up before each rewrite and restored when the rewrite fails.\n"
    "The package also holds the C++20 library libtorvex with its headers, its\n"
    "CMake package and its pkg-config file.")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TORVEX_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  # Depends computed by dpkg-shlibdeps (dpkg-dev) from the linked libraries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  include(CPack)
endif()
