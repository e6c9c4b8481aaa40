# What `cmake --install` puts into the Windows program's folder, and the installer (NSIS, 64-bit,
# Unicode, per machine) and ZIP that `cpack` makes of it. The folder holds the program, the Qt
# DLLs and the plugins it loads, the MinGW runtime, Qt's Japanese catalogue and a qt.conf that
# shows Qt where they are; nothing of the build tree.
install(TARGETS qt740control qt740ctl RUNTIME DESTINATION .)
foreach(module Core Gui Widgets SerialPort Network)
    install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION .)
endforeach()
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION plugins/platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION plugins/styles)

# The compiler's own runtime, wherever this toolchain keeps it.
foreach(dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "${dll} not found beside ${CMAKE_CXX_COMPILER}")
    endif()
    install(FILES ${path} DESTINATION .)
endforeach()

# Qt's Japanese catalogue is the same file on every system: the host's (qt6-translations-l10n).
find_file(QT740_QTBASE_JA qtbase_ja.qm
    PATHS /usr/share/qt6/translations NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
install(FILES ${QT740_QTBASE_JA} DESTINATION translations)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/qt.conf DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/docs/remote.md ${PROJECT_SOURCE_DIR}/examples/step_scan.py
        DESTINATION doc)
# The DLLs as installed go without their symbol tables, which nothing on the operator's machine
# reads (about half their size).
install(CODE "
    file(GLOB_RECURSE dlls \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.dll\")
    foreach(dll IN LISTS dlls)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${dll}\")
    endforeach()")

set(CPACK_GENERATOR "NSIS;ZIP")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_NAME qt740control)
set(CPACK_PACKAGE_VENDOR "the QT740 Control authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator panel for QT740 stepping-motor stage controllers")
set(CPACK_PACKAGE_FILE_NAME qt740control-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "QT740 Control")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "QT740 Control")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The Start-menu entry, with the program's own icon.
set(CPACK_PACKAGE_EXECUTABLES qt740control "QT740 コントロール")
set(CPACK_NSIS_DISPLAY_NAME "QT740 コントロール")
set(CPACK_NSIS_PACKAGE_NAME "QT740 コントロール")
set(CPACK_NSIS_INSTALLED_ICON_NAME qt740control.exe)
set(CPACK_NSIS_MUI_ICON ${QT740_WINDOWS_ICON})
set(CPACK_NSIS_MUI_UNIICON ${QT740_WINDOWS_ICON})
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# A 64-bit installer: CPack's default stub is 32-bit, which 64-bit Windows runs only through its
# 32-bit layer (and Debian's 64-bit Wine not at all).
set(CPACK_NSIS_DEFINES "Unicode true\nTarget amd64-unicode")
include(CPack)
