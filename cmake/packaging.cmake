# Installation and packages, included from the top-level CMakeLists.txt once every
# program's target exists.
#
#   cmake --install BUILD [--prefix DIR]   velm, its manual page, bash and zsh completion; on
#                                           Linux the desktop program `vellomat` with its
#                                           desktop entry, icons and AppStream data
#   (cd BUILD && cpack -G DEB)             the Debian package vellomat_VERSION_ARCH.deb
#   (cd BUILD-WIN32 && cpack -G ZIP)       the Windows zip: velm.exe (and the desktop
#                                           program when it is built), README-Windows.txt,
#                                           LICENSE.txt
#   (cd BUILD-WIN32 && cpack -G NSIS)      the same as the setup program (makensis, Debian's nsis)
#
# The version is the project's (project() in CMakeLists.txt), everywhere.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(VELM_HOMEPAGE "https://vellomat.example" CACHE STRING
    "The project's home page: the package's and the AppStream data's links; the screenshots \
are read from HOMEPAGE/docs/screenshots/")
set(VELM_APPSTREAM_ID "example.vellomat.Vellomat" CACHE STRING
    "The AppStream component id (reverse domain name of the home page)")
set(VELM_MAINTAINER "Vellomat maintainers <maintainers@users.noreply.c-seed-eb2d7294.example>"
    CACHE STRING "The package's maintainer")
# The date of the release of PROJECT_VERSION (the manual page, the AppStream data): set
# with the version.
set(VELM_RELEASE_DATE "2026-12-20")

set(CPACK_PACKAGE_NAME vellomat)
set(CPACK_PACKAGE_VENDOR "The Vellomat developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "careful duplicate file finder, with a Japanese window")
set(CPACK_PACKAGE_HOMEPAGE_URL ${VELM_HOMEPAGE})
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS velm RUNTIME DESTINATION .)
  if(TARGET Vellomat)
    install(TARGETS Vellomat RUNTIME DESTINATION .)
  endif()
  # Texts for Notepad: CR LF lines; the readme, which is not ASCII, with a byte-order mark
  # (without one, Notepad before Windows 10 reads UTF-8 in the ANSI code page).
  string(ASCII 239 187 191 velm_bom)
  function(velm_windows_text out bom)
    set(text "")
    foreach(source ${ARGN})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
      file(READ ${source} part)
      string(CONFIGURE "${part}" part @ONLY)
      string(APPEND text "${part}")
    endforeach()
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${PROJECT_BINARY_DIR}/${out} "${bom}${text}")
  endfunction()
  velm_windows_text(README-Windows.txt "${velm_bom}"
                    ${PROJECT_SOURCE_DIR}/packaging/README-Windows.txt.in)
  velm_windows_text(LICENSE.txt "" ${PROJECT_SOURCE_DIR}/LICENSE
                    ${PROJECT_SOURCE_DIR}/packaging/LICENSE-third-party-win32.txt)
  install(FILES ${PROJECT_BINARY_DIR}/README-Windows.txt ${PROJECT_BINARY_DIR}/LICENSE.txt
          DESTINATION .)

  # The zip (the portable form) and, when makensis is there, the setup program
  # (cmake/win32/nsis/NSIS.template.in): one file name for each
  # (cmake/win32/cpack_names.cmake.in).
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vellomat-${PROJECT_VERSION}-win32)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/win32/cpack_names.cmake.in
                 ${PROJECT_BINARY_DIR}/cpack_names.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_names.cmake)
  find_program(VELM_MAKENSIS makensis)
  if(VELM_MAKENSIS)
    list(APPEND CPACK_GENERATOR NSIS)
  endif()
  set(CPACK_NSIS_EXECUTABLE makensis)
  set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/win32/nsis)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY Vellomat)
  set(CPACK_VELM_NSIS_LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt)
  # The Start menu's entries: program and name, one pair each.
  set(velm_menu_entries)
  if(TARGET Vellomat)
    list(APPEND velm_menu_entries Vellomat.exe Vellomat)
    set(CPACK_VELM_NSIS_ICON ${PROJECT_BINARY_DIR}/app/win32/pictures/icon.ico)
    set(CPACK_VELM_NSIS_ICON_PROGRAM Vellomat.exe)
  else()
    set(CPACK_VELM_NSIS_ICON "\${NSISDIR}\\Contrib\\Graphics\\Icons\\modern-install.ico")
    set(CPACK_VELM_NSIS_ICON_PROGRAM velm.exe)
  endif()
  set(CPACK_VELM_NSIS_SHORTCUTS "")
  set(CPACK_VELM_NSIS_SHORTCUTS_DELETE "")
  while(velm_menu_entries)
    list(POP_FRONT velm_menu_entries program name)
    string(APPEND CPACK_VELM_NSIS_SHORTCUTS
           "  CreateShortcut \"\${VELM_MENU}\\${name}.lnk\" \"$INSTDIR\\${program}\"\n")
    string(APPEND CPACK_VELM_NSIS_SHORTCUTS_DELETE "  Delete \"\${VELM_MENU}\\${name}.lnk\"\n")
  endwhile()
  # The values as they are (the NSIS code holds "$" and "\").
  set(CPACK_VERBATIM_VARIABLES ON)
  include(CPack)
  return()
endif()

install(TARGETS velm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Texts compressed as Debian has them: the manual pages, the change log.
find_program(VELM_GZIP gzip REQUIRED)
set(velm_gzipped)
function(velm_gzip source name)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name}.gz
                     COMMAND ${VELM_GZIP} -9n -c ${source} > ${name}.gz
                     DEPENDS ${source}
                     WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
  set(velm_gzipped ${velm_gzipped} ${PROJECT_BINARY_DIR}/${name}.gz PARENT_SCOPE)
endfunction()
set(velm_pages velm)
if(TARGET vellomat)
  list(APPEND velm_pages vellomat)
endif()
foreach(page ${velm_pages})
  configure_file(${PROJECT_SOURCE_DIR}/docs/${page}.1.in ${PROJECT_BINARY_DIR}/${page}.1 @ONLY)
  velm_gzip(${PROJECT_BINARY_DIR}/${page}.1 ${page}.1)
  install(FILES ${PROJECT_BINARY_DIR}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
# Its newest entry is that of PROJECT_VERSION: written with the version.
velm_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog changelog)
add_custom_target(velm_gzipped ALL DEPENDS ${velm_gzipped})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/velm.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME velm)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/velm.zsh-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions RENAME _velm)
# The licence, as Debian's machine-readable copyright file (its notices with the release's year).
string(SUBSTRING ${VELM_RELEASE_DATE} 0 4 VELM_RELEASE_YEAR)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/changelog.gz
              ${PROJECT_BINARY_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vellomat)

if(TARGET vellomat)
  install(TARGETS vellomat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/vellomat.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(TARGETS vellomat-review RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/vellomat-review.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/vellomat.metainfo.xml.in
                 ${PROJECT_BINARY_DIR}/${VELM_APPSTREAM_ID}.metainfo.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${VELM_APPSTREAM_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # The icon: the drawing itself, and the hicolor theme's sizes made from it.
  set(velm_icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/vellomat.svg DESTINATION ${velm_icons}/scalable/apps)
  find_program(VELM_RSVG_CONVERT rsvg-convert)
  if(VELM_RSVG_CONVERT)
    set(velm_pngs)
    foreach(size 16 22 24 32 48 64 128 256)
      set(png ${PROJECT_BINARY_DIR}/icons/${size}x${size}/vellomat.png)
      add_custom_command(OUTPUT ${png}
                         COMMAND ${CMAKE_COMMAND} -E make_directory icons/${size}x${size}
                         COMMAND ${VELM_RSVG_CONVERT} -w ${size} -h ${size}
                                 ${PROJECT_SOURCE_DIR}/packaging/vellomat.svg -o ${png}
                         DEPENDS ${PROJECT_SOURCE_DIR}/packaging/vellomat.svg
                         WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
      list(APPEND velm_pngs ${png})
      install(FILES ${png} DESTINATION ${velm_icons}/${size}x${size}/apps)
    endforeach()
    add_custom_target(velm_icons ALL DEPENDS ${velm_pngs})
  else()
    message(WARNING "rsvg-convert (librsvg2-bin) not found: only the scalable icon is installed")
  endif()
endif()

# The Debian package. Its dependencies: those of the libraries the programs link
# (dpkg-shlibdeps), and what the desktop program loads by other means: the font that stands
# in for its windows' font, and Qt's Japanese texts; recommended, Qt's Wayland platform, without
# which a Wayland session with no Xwayland has no display for the program.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELM_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET vellomat)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic, qt6-translations-l10n")
  # Qt's Wayland platform, and the image readers beyond Qt's own (TIFF
  # among them) for the review window's pictures.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-image-formats-plugins")
endif()
# The long description (the summary above is its first line).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vellomat walks a folder and every folder below it, pairs files of equal size,
compares their bytes and lists every file that has a copy; of each set of
equal files the first is kept, and on request the others are deleted. A
reference folder can be set, whose files are kept. A copy is deleted only
when it is still the very file that was compared.
.
The package holds the desktop program vellomat (its window in Japanese) and
velm, the same check on the command line, whose result is a list, the sets of
equal files (the layout of fdupes) or a JSON document.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
