# What `cmake --install` puts where (GNU directory layout), and the Debian package that
# `cpack -G DEB` makes of it in the build directory. The files themselves live in packaging/.
# Windows has a layout and packages of its own.
if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake)
    return()
endif()
include(GNUInstallDirs)

set(QT740_PACKAGE qt740control)
set(QT740_PACKAGE_MAINTAINER "QT740 Control authors <qt740control@example.org>")
set(QT740_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QT740_PACKAGE})
set(QT740_ICON_DIR ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor)
set(QT740_PACKAGING_SOURCE ${PROJECT_SOURCE_DIR}/packaging)
set(QT740_PACKAGING_BINARY ${PROJECT_BINARY_DIR}/packaging)
# The Debian revision of the program's version: the package's version is VERSION-REVISION.
set(QT740_DEB_REVISION 1)
set(QT740_DEB_VERSION ${PROJECT_VERSION}-${QT740_DEB_REVISION})

install(TARGETS qt740control qt740ctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET qt740sim)
    install(TARGETS qt740sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${QT740_PACKAGING_SOURCE}/qt740control.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${QT740_PACKAGING_SOURCE}/qt740control.svg
        DESTINATION ${QT740_ICON_DIR}/scalable/apps)

# Bitmap sizes of the icon for menus that do not draw SVG, rendered from the SVG when the
# renderer is there; the SVG alone serves otherwise.
find_program(QT740_RSVG_CONVERT rsvg-convert)
set(QT740_ICON_SIZES 16 22 24 32 48 64 128 256)
set(QT740_PACKAGED_FILES)
set(QT740_RENDERED_ICON_SIZES) # the sizes this build installs, for the package's test
if(QT740_RSVG_CONVERT)
    set(QT740_RENDERED_ICON_SIZES ${QT740_ICON_SIZES})
    foreach(size IN LISTS QT740_ICON_SIZES)
        set(png ${QT740_PACKAGING_BINARY}/icons/${size}/qt740control.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${QT740_PACKAGING_BINARY}/icons/${size}
            COMMAND ${QT740_RSVG_CONVERT} -w ${size} -h ${size} -o ${png}
                    ${QT740_PACKAGING_SOURCE}/qt740control.svg
            DEPENDS ${QT740_PACKAGING_SOURCE}/qt740control.svg
            VERBATIM)
        list(APPEND QT740_PACKAGED_FILES ${png})
        install(FILES ${png} DESTINATION ${QT740_ICON_DIR}/${size}x${size}/apps)
    endforeach()
else()
    message(STATUS "rsvg-convert not found: the icon is installed as SVG only")
endif()

# Manual pages and the Debian changelog carry the version and are installed compressed, with
# no name or time stamp in the gzip header so that a rebuild gives the same bytes.
foreach(page qt740control.1 qt740ctl.1 qt740sim.1)
    configure_file(${QT740_PACKAGING_SOURCE}/${page} ${QT740_PACKAGING_BINARY}/${page} @ONLY)
endforeach()
configure_file(${QT740_PACKAGING_SOURCE}/changelog.Debian.in
               ${QT740_PACKAGING_BINARY}/changelog.Debian @ONLY)
foreach(file qt740control.1 qt740ctl.1 qt740sim.1 changelog.Debian)
    add_custom_command(OUTPUT ${QT740_PACKAGING_BINARY}/${file}.gz
        COMMAND gzip -9nkf ${file}
        DEPENDS ${QT740_PACKAGING_BINARY}/${file}
        WORKING_DIRECTORY ${QT740_PACKAGING_BINARY}
        VERBATIM)
    list(APPEND QT740_PACKAGED_FILES ${QT740_PACKAGING_BINARY}/${file}.gz)
endforeach()
add_custom_target(qt740packagefiles ALL DEPENDS ${QT740_PACKAGED_FILES})

install(FILES ${QT740_PACKAGING_BINARY}/qt740control.1.gz ${QT740_PACKAGING_BINARY}/qt740ctl.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET qt740sim)
    install(FILES ${QT740_PACKAGING_BINARY}/qt740sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/examples/step_scan.py
              ${QT740_PACKAGING_SOURCE}/copyright ${QT740_PACKAGING_BINARY}/changelog.Debian.gz
        DESTINATION ${QT740_DOC_DIR})
# The documents the README links to, where its links find them.
set(QT740_DOCUMENTS behaviour performance remote running serial-ports trace-and-sim windows)
foreach(document IN LISTS QT740_DOCUMENTS)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/${document}.md DESTINATION ${QT740_DOC_DIR}/docs)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QT740_PACKAGE})
set(CPACK_PACKAGE_VENDOR "the QT740 Control authors")
set(CPACK_PACKAGE_CONTACT ${QT740_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QT740_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator panel for QT740 stepping-motor stage controllers")
# Lines of the extended description stay within 80 columns, as Debian's tools expect.
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop panel for stepping-motor stage controllers of the QT740 family
(QT740, QT750) on a serial port. It identifies the controller, enables one
axis button per axis, and lets the operator set a speed profile, jog, step
or home an axis, stop it, watch its status and position, and preset its
position counter. All operator texts are Japanese.

qt740sim, a virtual controller on a pseudo-terminal, is included for trying
the panel and testing it without hardware; the panel also has the same
controller built in. Started with --remote, the panel can be operated by
scripts of the same user: qt740ctl sends requests from the shell.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QT740_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Japanese texts need a font with Japanese glyphs; Qt's translations make Qt's own texts
# (context menus and the like) Japanese too. The panel runs without either.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n")
include(CPack)
