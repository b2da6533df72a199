# Installation and the Debian package (`cpack -G DEB` in the build tree, or
# the `package` target): the plug-ins where hosts look for them, the two
# programs, the desktop entry and icon, the manual pages and the package's
# documents. Included from the top-level CMakeLists.txt after the targets;
# the files it installs are in packaging/.

set(velorin_pkg_dir "${CMAKE_CURRENT_BINARY_DIR}/packaging")
set(velorin_artefacts "${CMAKE_CURRENT_BINARY_DIR}/Velorin_artefacts/$<CONFIG>")

# Manual pages and the changelog carry the version; Debian wants them
# compressed with gzip -9n (no name or time stamp in the header).
set(velorin_compressed)
foreach(doc velorin.1 velorin-standalone.1 changelog)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/${doc}.in ${velorin_pkg_dir}/${doc} @ONLY)
    add_custom_command(OUTPUT ${velorin_pkg_dir}/${doc}.gz
        COMMAND gzip -9nc ${velorin_pkg_dir}/${doc} > ${velorin_pkg_dir}/${doc}.gz
        DEPENDS ${velorin_pkg_dir}/${doc}
        VERBATIM)
    list(APPEND velorin_compressed ${velorin_pkg_dir}/${doc}.gz)
endforeach()
add_custom_target(velorin_package_docs ALL DEPENDS ${velorin_compressed})

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(velorin_data_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The bundles as built; their shared objects are data to the system (0644).
install(DIRECTORY "${velorin_artefacts}/VST3/Velorin.vst3" DESTINATION lib/vst3
        FILE_PERMISSIONS ${velorin_data_permissions})
install(DIRECTORY "${velorin_artefacts}/LV2/Velorin.lv2" DESTINATION lib/lv2
        FILE_PERMISSIONS ${velorin_data_permissions})

install(TARGETS velorin RUNTIME DESTINATION bin)
# The application is called Velorin in its build tree; installed, a name that
# differs from the command-line tool's by more than its case.
install(PROGRAMS $<TARGET_FILE:Velorin_Standalone> DESTINATION bin RENAME velorin-standalone)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/velorin-standalone.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/assets/icon.png
        DESTINATION share/icons/hicolor/256x256/apps RENAME velorin.png)
install(FILES ${velorin_pkg_dir}/velorin.1.gz ${velorin_pkg_dir}/velorin-standalone.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${velorin_pkg_dir}/changelog.gz DESTINATION share/doc/velorin)

# `install(TARGETS)` strips only the tool, and leaves its .comment section;
# the plug-ins and the application are installed as files. All four are
# stripped here as Debian's tools strip them (cpack sets CMAKE_INSTALL_DO_STRIP
# through CPACK_STRIP_FILES, `cmake --install --strip` does too).
install(CODE "set(velorin_strip \"${CMAKE_STRIP}\")")
install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
        set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
        file(GLOB_RECURSE objects "${root}/lib/vst3/Velorin.vst3/*.so" "${root}/lib/lv2/Velorin.lv2/*.so")
        foreach(object IN LISTS objects ITEMS "${root}/bin/velorin" "${root}/bin/velorin-standalone")
            execute_process(COMMAND "${velorin_strip}" --strip-unneeded --remove-section=.comment --remove-section=.note
                                    "${object}" RESULT_VARIABLE stripped)
            if(NOT stripped EQUAL 0)
                message(FATAL_ERROR "could not strip ${object}")
            endif()
        endforeach()
    endif()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velorin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velorin Audio")
set(CPACK_PACKAGE_CONTACT "Velorin Audio <support@velorin.audio>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pickup-to-microphone tone matcher (VST3, LV2, standalone, command line)")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velorin.audio")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Velorin makes an acoustic instrument's pickup (DI) sound like a microphone
recording of it. It learns the spectral difference between the two, fits
impulse responses of three attack characters (Direct, Natural, Roomy) and
convolves the pickup in real time, followed by a 16-band parametric EQ.
.
This package contains the VST3 and LV2 plug-ins (microphone on the
side-chain), the standalone application velorin-standalone, which trains
from two recorded files, and the command-line tool velorin, which matches
two recordings and writes the impulse response, a report and a picture of
the match.")
include(CPack)
