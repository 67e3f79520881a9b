# What `make install` and `make package` put where: the two programs and the two commands of
# the night's pipeline (zandrel-run and the step after the run), their manual pages (gzip -9n,
# as Debian ships them), the README, the copyright and changelog, and the examples.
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
# A stripped install (make package, cmake --install --strip) also drops the compiler's .comment
# and .note sections, as Debian strips its own packages.
foreach(program zandrel zandrel-dir)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
endforeach()

# The pipeline as commands beside the programs: zandrel-run runs the zandrel and the
# zandrel-move-added it finds beside itself. The step after the run is a command of its own,
# for the sysop whose batch file runs zandrel itself.
install(PROGRAMS examples/zandrel-run DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS examples/after-run/move-added.py DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME zandrel-move-added)

set(ZANDREL_MAN_PAGES man/zandrel.1 man/zandrel-dir.1 man/zandrel-run.1
    man/zandrel-move-added.1 man/zandrel.cfg.5)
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
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME zandrel)
# The examples but the commands installed above. The mailer hook, the crontab line and the
# service call zandrel-run where this install puts it: /usr/bin in the package, PREFIX/bin
# with make install.
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        USE_SOURCE_PERMISSIONS
        PATTERN zandrel-run EXCLUDE
        PATTERN move-added.py EXCLUDE)
set(ZANDREL_CALLERS binkd/zandrel.inc cron/zandrel.crontab systemd/zandrel.service)
install(CODE "foreach(caller ${ZANDREL_CALLERS})
    set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/examples/\${caller}\")
    file(READ \"\${file}\" text)
    string(REPLACE /usr/bin/zandrel-run
           \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zandrel-run\" text \"\${text}\")
    file(WRITE \"\${file}\" \"\${text}\")
  endforeach()")

# The configuration's folder, empty, where GNU's rule puts a prefix's: /etc for /usr (the
# package), PREFIX/etc for any other. The configuration holds the links' ticket passwords, so
# the package's postinst makes the folder root:zandrel 0750 (a dpkg-statoverride).
install(CODE "set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  if(prefix MATCHES \"(.*)/usr/?$\")
    file(MAKE_DIRECTORY \"\${CMAKE_MATCH_1}/etc/zandrel\")
  else()
    file(MAKE_DIRECTORY \"\${prefix}/etc/zandrel\")
  endif()")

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

zandrel-run runs it and then zandrel-move-added, which moves the tickets whose
files were added out of the inbound folder; the examples start it from the
binkd mailer, cron or systemd. zandrel-dir lists and checks BBS directory
files.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
find_program(ZANDREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZANDREL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # zandrel-move-added (and zandrel-run's lock where flock(1) is missing); the shared libraries'
  # packages are added to it. flock(1) is util-linux's, an essential package, which a package
  # does not name.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, python3")
else()
  # Without dpkg-dev the dependencies of a C++ program built with the system compiler.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "adduser, libc6, libgcc-s1, libisal2, libstdc++6, python3, zlib1g")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# addgroup (adduser) and dpkg-statoverride for /etc/zandrel.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY zandrel)
include(CPack)
