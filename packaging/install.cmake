# What `make install` and `make package` put where: the two programs, their manual pages
# (gzip -9n, as Debian ships them), the README, the copyright and changelog, and the examples.
include(GNUInstallDirs)

# The package version comes from the program's own: kVersion in src/common/version.h holds
# "2.6f" and the code page 437 byte 0xE1, the sign the program has always used for a beta.
# A Debian version cannot hold that byte; "~beta" keeps its meaning and sorts before the
# final "2.6f".
file(STRINGS src/common/version.h ZANDREL_VERSION_LINE REGEX "kVersion\\{")
if(NOT ZANDREL_VERSION_LINE MATCHES "kVersion\\{\"([0-9][0-9A-Za-z.]*)(\\\\x[Ee]1)?\"")
  message(FATAL_ERROR "No version found in src/common/version.h")
endif()
set(ZANDREL_PACKAGE_VERSION "${CMAKE_MATCH_1}")
if(CMAKE_MATCH_2)
  string(APPEND ZANDREL_PACKAGE_VERSION "~beta")
endif()

install(TARGETS zandrel zandrel-dir RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(ZANDREL_MAN_PAGES man/zandrel.1 man/zandrel-dir.1 man/zandrel.cfg.5)
find_program(ZANDREL_GZIP gzip)
set(ZANDREL_MAN_OUTPUTS)
foreach(page ${ZANDREL_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${name})
  if(ZANDREL_GZIP)
    set(output ${CMAKE_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${ZANDREL_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/${page} > ${output}
      DEPENDS ${page} VERBATIM)
    list(APPEND ZANDREL_MAN_OUTPUTS ${output})
  else()
    set(output ${CMAKE_SOURCE_DIR}/${page})
  endif()
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# The changelog a Debian package carries, with the version of this build.
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
set(ZANDREL_CHANGELOG ${CMAKE_BINARY_DIR}/changelog)
if(ZANDREL_GZIP)
  set(ZANDREL_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${ZANDREL_CHANGELOG}
    COMMAND ${ZANDREL_GZIP} -9n -c ${CMAKE_BINARY_DIR}/changelog > ${ZANDREL_CHANGELOG}
    DEPENDS ${CMAKE_BINARY_DIR}/changelog VERBATIM)
endif()
add_custom_target(zandrel_docs ALL DEPENDS ${ZANDREL_MAN_OUTPUTS} ${ZANDREL_CHANGELOG})

install(FILES README.md packaging/copyright ${ZANDREL_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        USE_SOURCE_PERMISSIONS)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zandrel)
set(CPACK_PACKAGE_VERSION ${ZANDREL_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "The Zandrel developers <maintainers@users.noreply.c-seed-3a773f95.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "adds files received with tickets to BBS file areas")
set(CPACK_PACKAGE_DESCRIPTION
"Zandrel puts the files that arrive over a FidoNet-style file network into
the file areas of a bulletin-board system. Run after the mailer has received
files, it reads the ticket (*.TIC) and description (*.FLE) files in the
inbound folder, inserts a record for each received file at the top of its
area's BBS directory file (.DIR) after a backup (.BAK), writes the
announcement TEMP.OUT and appends to a run log.

zandrel-dir lists and checks BBS directory files.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
find_program(ZANDREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZANDREL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Without dpkg-dev the dependencies of a C++ program built with the system compiler.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_INSTALL_DIRECTORY zandrel)
include(CPack)
