# Install rules and the Debian package: the program, its desktop entry, its icons, its
# AppStream metadata, its manual page and its documents, all named after SONARELLE_APP_ID.
include(GNUInstallDirs)

find_program(SONARELLE_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(SONARELLE_HELP2MAN help2man REQUIRED)
find_program(SONARELLE_GZIP gzip REQUIRED)

set(SONARELLE_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(SONARELLE_DATA_DIR ${CMAKE_CURRENT_BINARY_DIR}/data)
set(SONARELLE_ICON_SVG ${CMAKE_CURRENT_SOURCE_DIR}/src/ui/pictures/sonarelle.svg)
set(SONARELLE_ICON_SIZES 16 22 24 32 48 64 128 256)

execute_process(COMMAND date -u -R -d "${SONARELLE_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE SONARELLE_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${SONARELLE_PACKAGING_DIR}/sonarelle.desktop.in
               ${SONARELLE_DATA_DIR}/${SONARELLE_APP_ID}.desktop @ONLY)
configure_file(${SONARELLE_PACKAGING_DIR}/sonarelle.metainfo.xml.in
               ${SONARELLE_DATA_DIR}/${SONARELLE_APP_ID}.metainfo.xml @ONLY)
configure_file(${SONARELLE_PACKAGING_DIR}/sonarelle.h2m.in ${SONARELLE_DATA_DIR}/sonarelle.h2m
               @ONLY)
configure_file(${SONARELLE_PACKAGING_DIR}/changelog.in ${SONARELLE_DATA_DIR}/changelog @ONLY)

set(icons)
foreach(size IN LISTS SONARELLE_ICON_SIZES)
  set(png ${SONARELLE_DATA_DIR}/icons/${size}x${size}/${SONARELLE_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SONARELLE_DATA_DIR}/icons/${size}x${size}
    COMMAND ${SONARELLE_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${SONARELLE_ICON_SVG}
    DEPENDS ${SONARELLE_ICON_SVG} VERBATIM)
  list(APPEND icons ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# From the program's own --help and --version, so the page follows the options.
set(manpage ${SONARELLE_DATA_DIR}/sonarelle.1)
add_custom_command(OUTPUT ${manpage}.gz
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          ${SONARELLE_HELP2MAN} --no-info --section 1
          --include ${SONARELLE_DATA_DIR}/sonarelle.h2m --output ${manpage} $<TARGET_FILE:sonarelle>
  COMMAND ${SONARELLE_GZIP} -9nf ${manpage}
  DEPENDS sonarelle ${SONARELLE_DATA_DIR}/sonarelle.h2m VERBATIM)
add_custom_command(OUTPUT ${SONARELLE_DATA_DIR}/changelog.gz
  COMMAND ${SONARELLE_GZIP} -9nkf ${SONARELLE_DATA_DIR}/changelog
  DEPENDS ${SONARELLE_DATA_DIR}/changelog VERBATIM)
add_custom_target(sonarelle_data ALL DEPENDS ${icons} ${manpage}.gz
                                             ${SONARELLE_DATA_DIR}/changelog.gz)

install(TARGETS sonarelle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${SONARELLE_DATA_DIR}/${SONARELLE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${SONARELLE_ICON_SVG} RENAME ${SONARELLE_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${SONARELLE_DATA_DIR}/${SONARELLE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${manpage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The user unit that runs the schedule without a window (systemctl --user enable sonarelle), in
# systemd's own place for packaged user units. Its ExecStart names the program where it is
# installed: the prefix is known only then (cmake --install --prefix, CPack).
install(CODE "
  set(SONARELLE_PRODUCT_NAME \"${SONARELLE_PRODUCT_NAME}\")
  set(SONARELLE_INSTALLED_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${SONARELLE_PACKAGING_DIR}/sonarelle.service.in\"
                 \"${SONARELLE_DATA_DIR}/installed/sonarelle.service\" @ONLY)")
install(FILES ${SONARELLE_DATA_DIR}/installed/sonarelle.service DESTINATION lib/systemd/user)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${SONARELLE_PACKAGING_DIR}/copyright
              ${SONARELLE_DATA_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sonarelle)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sonarelle)
set(CPACK_PACKAGE_VENDOR ${SONARELLE_COMPANY_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play audio files on a weekly timetable")
set(CPACK_PACKAGE_DESCRIPTION
    "Sonarelle plays audio files on a weekly timetable, so schools, shops and\n"
    "churches can ring bells and play announcements unattended. Each event has\n"
    "a time of day, the days of the week it fires on, an audio file, a volume,\n"
    "optional start and stop positions and fades.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT ${SONARELLE_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SONARELLE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${SONARELLE_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
