# Install rules and packaging: the tools torvex and torvex-cui, the library
# with its headers, the CMake package (find_package(torvex) -> torvex::torvex),
# the pkg-config file, the manual pages, shell completions, the licence and
# the Debian package (cpack -G DEB). The version everywhere is PROJECT_VERSION
# from the root project() call.
#
# The Debian package wants the library in the multiarch directory
# (lib/x86_64-linux-gnu and the like), which GNUInstallDirs picks when the
# install prefix is /usr: configure the tree that cpack packages with
# -DCMAKE_INSTALL_PREFIX=/usr.

include(CMakePackageConfigHelpers)

set(TORVEX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/torvex"
    CACHE STRING "Where the CMake package files of torvex are installed")
set(TORVEX_PACKAGE_MAINTAINER "Torvex developers <torvex@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

# Consumers include headers that need C++20.
target_compile_features(torvex PUBLIC cxx_std_20)

# The tools and the library.
install(TARGETS torvex-cui torvex_tool RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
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

# Manual pages, with the version filled in, compressed as Debian has them
# (gzip -n: no name or time stamp inside, so the same page gives the same
# bytes); man reads them as they are.
set(_torvex_pages)
foreach(page torvex torvex-cui)
  configure_file("${PROJECT_SOURCE_DIR}/doc/${page}.1.in" "${PROJECT_BINARY_DIR}/${page}.1" @ONLY)
  add_custom_command(
    OUTPUT "${PROJECT_BINARY_DIR}/${page}.1.gz"
    COMMAND gzip -9n -c "${PROJECT_BINARY_DIR}/${page}.1" > "${PROJECT_BINARY_DIR}/${page}.1.gz"
    DEPENDS "${PROJECT_BINARY_DIR}/${page}.1"
    COMMENT "Compressing the manual page ${page}.1"
    VERBATIM)
  list(APPEND _torvex_pages "${PROJECT_BINARY_DIR}/${page}.1.gz")
endforeach()
add_custom_target(torvex_man ALL DEPENDS ${_torvex_pages})
install(FILES ${_torvex_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# Shell completions, where bash-completion, zsh and fish look for them.
foreach(tool torvex torvex-cui)
  install(FILES "${PROJECT_SOURCE_DIR}/completion/${tool}.bash"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions"
          RENAME ${tool})
  install(FILES "${PROJECT_SOURCE_DIR}/completion/_${tool}"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions")
  install(FILES "${PROJECT_SOURCE_DIR}/completion/${tool}.fish"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d")
endforeach()

# The licence. A plain installation gets LICENSE in its documentation
# directory (component "license"); the Debian package instead holds the same
# text as its machine-readable copyright file and its changelog (component
# "debian", left out of a plain installation).
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DOCDIR}"
        COMPONENT license)
set(TORVEX_DEB_RELEASE 1)
set(TORVEX_DEB_VERSION "${PROJECT_VERSION}-${TORVEX_DEB_RELEASE}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in"
               "${PROJECT_BINARY_DIR}/debian/changelog.Debian" @ONLY)
add_custom_command(
  OUTPUT "${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz"
  COMMAND gzip -9n -c "${PROJECT_BINARY_DIR}/debian/changelog.Debian"
          > "${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz"
  DEPENDS "${PROJECT_BINARY_DIR}/debian/changelog.Debian"
  VERBATIM)
add_custom_target(torvex_debian_changelog ALL
                  DEPENDS "${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz")
install(FILES "${CMAKE_CURRENT_LIST_DIR}/debian/copyright"
              "${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME}"
        COMPONENT debian EXCLUDE_FROM_ALL)
# What lintian is told to let pass, each with its reason in the file.
install(FILES "${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides"
        RENAME ${PROJECT_NAME}
        COMPONENT debian EXCLUDE_FROM_ALL)

if(TORVEX_BUILD_TESTS)
  # The completions of both tools in bash, zsh and fish, driven against the
  # built torvex-cui.
  add_test(NAME completion
           COMMAND bash "${PROJECT_SOURCE_DIR}/tests/completion_test.sh"
                   "$<TARGET_FILE:torvex-cui>" "${PROJECT_SOURCE_DIR}/completion/torvex-cui.bash")
  # The torvex whose commands and options the completions of torvex must offer.
  set_tests_properties(completion PROPERTIES ENVIRONMENT "TORVEX_TOOL=$<TARGET_FILE:torvex_tool>")
endif()

# Debian package: cpack -G DEB in the build directory.
if(PROJECT_IS_TOP_LEVEL)
  set(CPACK_PACKAGE_NAME "torvex")
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_PACKAGE_VENDOR "Torvex developers")
  set(CPACK_PACKAGE_CONTACT "${TORVEX_PACKAGE_MAINTAINER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "time tracker for one person at the command line")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Torvex keeps intervals of tracked time, each with any number of tags, as\n"
    "lines of plain text in month files under one data directory. A data file\n"
    "is backed up before each rewrite and restored when the rewrite fails.\n"
    ".\n"
    "torvex is the tool for people at a terminal: it starts, stops and\n"
    "continues timers, mends their start and end, lists them with local\n"
    "times and durations, checks the data, and reports where the time went,\n"
    "with exports to CSV, JSON and iCalendar.\n"
    ".\n"
    "torvex-cui is the tool for scripts, with a fixed output format. The\n"
    "package also holds the C++20 library libtorvex with its headers, its\n"
    "CMake package and its pkg-config file.")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_STRIP_FILES ON)
  # One package from every component but the plain installation's licence.
  set(CPACK_COMPONENTS_ALL Unspecified debian)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE "${TORVEX_DEB_RELEASE}")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TORVEX_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  # Depends computed by dpkg-shlibdeps (dpkg-dev) from the linked libraries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  include(CPack)
endif()
