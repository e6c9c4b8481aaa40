# What `cmake --install` puts into the Windows program's folder, and the installer (NSIS, 64-bit,
# Unicode, per machine; its script is packaging/windows/NSIS.template.in) and ZIP that `cpack`
# makes of it. The folder holds the program, the Qt DLLs and the plugins it loads, the MinGW
# runtime, Qt's Japanese catalogue, a qt.conf that shows Qt where they are, and the README and
# licence as text files; nothing of the build tree.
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
# The documentation as text with Windows' line ends, which Notepad opens from the folder.
foreach(document README.md LICENSE)
    file(READ ${PROJECT_SOURCE_DIR}/${document} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    get_filename_component(stem ${document} NAME_WE)
    file(WRITE ${PROJECT_BINARY_DIR}/packaging/${stem}.txt "${text}")
    install(FILES ${PROJECT_BINARY_DIR}/packaging/${stem}.txt DESTINATION .)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/${document})
endforeach()
# The documents the README names, as text like it, and the remote example script.
foreach(document behaviour performance remote running serial-ports trace-and-sim windows)
    file(READ ${PROJECT_SOURCE_DIR}/docs/${document}.md text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${PROJECT_BINARY_DIR}/packaging/doc/${document}.txt "${text}")
    install(FILES ${PROJECT_BINARY_DIR}/packaging/doc/${document}.txt DESTINATION doc)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/docs/${document}.md)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/examples/step_scan.py DESTINATION doc)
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
set(CPACK_PACKAGE_VENDOR "${QT740_PUBLISHER}")
set(CPACK_QT740_PRODUCT "${QT740_PRODUCT}")
set(CPACK_QT740_COPYRIGHT "${QT740_COPYRIGHT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QT740 ステージコントローラの操作パネル")
set(CPACK_PACKAGE_FILE_NAME qt740control-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "QT740 Control")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "QT740 Control")
# The installer's own script, in place of CPack's (English pages, an uninstall-first upgrade).
list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
set(CPACK_NSIS_PACKAGE_NAME "QT740 コントロール")
set(CPACK_NSIS_DISPLAY_NAME "QT740 コントロール")
set(CPACK_NSIS_MUI_ICON ${QT740_WINDOWS_ICON})
set(CPACK_NSIS_MUI_UNIICON ${QT740_WINDOWS_ICON})
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
include(CPack)
