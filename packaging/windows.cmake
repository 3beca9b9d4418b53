# What the Windows build ships, in two forms: the three programs, README.txt (the Windows guide,
# docs/windows.md), NEWS.txt (NEWS.md) and LICENSE.txt, the texts with CR LF line ends; the ZIP
# holds all of them, the installer those that installer.nsi names. The installer also writes the
# service's configuration file (windows/symbol-server.conf, with CR LF line ends too) into
# %ProgramData%\symbol-server.
#  - symbol-server-VERSION-win64.zip (cpack -G ZIP in the build folder), to unpack into any folder;
#  - symbol-server-VERSION-win64-setup.exe (cmake --build --preset windows --target installer), an
#    NSIS installer that also registers the service (packaging/windows/installer.nsi);
#  - symbol-server-VERSION-win64.msi (the target msi), the same installation as a Windows Installer
#    package, for deployment tools (packaging/windows/symbol-server.wxs).
# The programs are linked statically, so nothing else needs to lie beside them. Given a code-signing
# certificate, the build signs the programs, the installer and its uninstaller, and the MSI package
# (cmake/signing.cmake).
include(${PROJECT_SOURCE_DIR}/cmake/signing.cmake)
set(windows_texts ${CMAKE_CURRENT_BINARY_DIR}/windows-texts)
foreach(text README.txt:docs/windows.md NEWS.txt:NEWS.md LICENSE.txt:LICENSE
             symbol-server.conf:packaging/windows/symbol-server.conf)
  string(REPLACE ":" ";" text ${text})
  list(GET text 0 name)
  list(GET text 1 source)
  add_custom_command(
    OUTPUT ${windows_texts}/${name}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${source} -DOUT=${windows_texts}/${name}
            -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    COMMENT "Writing ${name} with CR LF line ends")
endforeach()
add_custom_target(windows_texts ALL DEPENDS ${windows_texts}/README.txt ${windows_texts}/NEWS.txt
                                            ${windows_texts}/LICENSE.txt
                                            ${windows_texts}/symbol-server.conf)

install(TARGETS symbol-server symbol-client symbol-load RUNTIME DESTINATION .)
symbol_server_sign_installed(symbol-server symbol-client symbol-load)
install(FILES ${windows_texts}/README.txt ${windows_texts}/NEWS.txt ${windows_texts}/LICENSE.txt
        DESTINATION .)

set(CPACK_PACKAGE_NAME symbol-server)
set(CPACK_PACKAGE_VENDOR "symbol-server developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "TCP server that counts how often a byte occurs in a named file")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME symbol-server-${PROJECT_VERSION}-win64)
# The files at the top of the archive, not inside a folder named like the archive.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# Stripped with the cross toolchain's strip (CMAKE_STRIP): the debug information of the
# RelWithDebInfo build makes each program several times its size.
set(CPACK_STRIP_FILES ON)
include(CPack)

# The files both installers pack: those of the ZIP installed (stripped) into a folder of their own.
set(installer_stage ${CMAKE_CURRENT_BINARY_DIR}/installer-stage)
set(installer_stage_files)
foreach(name symbol-server.exe symbol-client.exe symbol-load.exe README.txt NEWS.txt LICENSE.txt)
  list(APPEND installer_stage_files ${installer_stage}/${name})
endforeach()
add_custom_command(
  OUTPUT ${installer_stage_files}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${installer_stage}
  COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${installer_stage} --strip
  DEPENDS symbol-server symbol-client symbol-load windows_texts ${windows_texts}/README.txt
          ${windows_texts}/NEWS.txt ${windows_texts}/LICENSE.txt ${SYMBOL_SERVER_SIGN_SCRIPT}
  COMMENT "Staging the files the installers pack")
add_custom_target(installer_stage DEPENDS ${installer_stage_files})

# The installer, which makensis packs. Debian's nsis package has the 64-bit stubs it needs
# (Target amd64-unicode).
find_program(SYMBOL_SERVER_MAKENSIS makensis)
if(SYMBOL_SERVER_MAKENSIS)
  set(installer ${PROJECT_BINARY_DIR}/symbol-server-${PROJECT_VERSION}-win64-setup.exe)
  add_custom_command(
    OUTPUT ${installer}
    COMMAND ${SYMBOL_SERVER_MAKENSIS} -V2 -WX -DVERSION=${PROJECT_VERSION} -DSTAGE=${installer_stage}
            -DCONFIGURATION=${windows_texts}/symbol-server.conf -DOUTFILE=${installer}
            ${SYMBOL_SERVER_MAKENSIS_SIGNING} ${CMAKE_CURRENT_SOURCE_DIR}/windows/installer.nsi
    DEPENDS installer_stage ${installer_stage_files} ${windows_texts}/symbol-server.conf
            ${CMAKE_CURRENT_SOURCE_DIR}/windows/installer.nsi ${SYMBOL_SERVER_SIGN_SCRIPT}
    COMMENT "Making the installer symbol-server-${PROJECT_VERSION}-win64-setup.exe")
  # Part of every build, so that the tests under wine find it; it takes a few seconds.
  add_custom_target(installer ALL DEPENDS ${installer})
else()
  # VERBATIM, so that the shell takes the message's parentheses as text.
  add_custom_target(installer
    COMMAND ${CMAKE_COMMAND} -E echo "The installer needs makensis (Debian: apt-get install nsis)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()

# The MSI package's custom actions (packaging/windows/msi_actions.cc), a DLL that msiexec loads
# from the package and that is installed nowhere. Built in every Windows build, like the programs.
add_library(symbol-server-msi-actions MODULE windows/msi_actions.cc)
# msi.dll's import library by its flag: the name msi alone is the package's target below.
target_link_libraries(symbol-server-msi-actions PRIVATE project_warnings -lmsi)
# Linked statically and stripped, as the programs: msiexec loads it alone from a temporary file.
target_link_options(symbol-server-msi-actions PRIVATE -static -s)
set_target_properties(symbol-server-msi-actions PROPERTIES PREFIX ""
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# The MSI package, which wixl, msibuild and msiinfo (msitools) make on Linux. wixl takes the
# package's files by names relative to the .wxs file, so it is copied beside the stage and the DLL.
find_program(SYMBOL_SERVER_WIXL wixl)
find_program(SYMBOL_SERVER_MSIBUILD msibuild)
find_program(SYMBOL_SERVER_MSIINFO msiinfo)
# Whether the build makes the package, for the release's files and the tests: the target msi
# is there either way, and says what to install where it can't.
if(SYMBOL_SERVER_WIXL AND SYMBOL_SERVER_MSIBUILD AND SYMBOL_SERVER_MSIINFO)
  set(SYMBOL_SERVER_MSI ON CACHE INTERNAL "The Windows build makes the MSI package")
else()
  set(SYMBOL_SERVER_MSI OFF CACHE INTERNAL "The Windows build makes the MSI package")
endif()
if(SYMBOL_SERVER_MSI)
  configure_file(windows/symbol-server.wxs ${CMAKE_CURRENT_BINARY_DIR}/symbol-server.wxs COPYONLY)
  set(msi ${PROJECT_BINARY_DIR}/symbol-server-${PROJECT_VERSION}-win64.msi)
  # Signed last: msibuild's changes after a signature would break it.
  symbol_server_sign_command(sign_msi ${msi})
  add_custom_command(
    OUTPUT ${msi}
    COMMAND ${CMAKE_COMMAND} -DWIXL=${SYMBOL_SERVER_WIXL} -DMSIBUILD=${SYMBOL_SERVER_MSIBUILD}
            -DMSIINFO=${SYMBOL_SERVER_MSIINFO} -DWXS=${CMAKE_CURRENT_BINARY_DIR}/symbol-server.wxs
            -DVERSION=${PROJECT_VERSION} -DOUTPUT=${msi}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/msi.cmake
    ${sign_msi}
    DEPENDS installer_stage ${installer_stage_files} symbol-server-msi-actions
            ${CMAKE_CURRENT_BINARY_DIR}/symbol-server.wxs
            ${CMAKE_CURRENT_SOURCE_DIR}/windows/msi.cmake ${SYMBOL_SERVER_SIGN_SCRIPT}
    COMMENT "Making the MSI package symbol-server-${PROJECT_VERSION}-win64.msi")
  # Part of every build, as the installer, so that the tests under wine find it.
  add_custom_target(msi ALL DEPENDS ${msi})
else()
  add_custom_target(msi
    COMMAND ${CMAKE_COMMAND} -E echo
            "The MSI package needs wixl and msitools (Debian: apt-get install wixl msitools)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()

# The release's files and their SHA256SUMS, in one target (release_files).
include(${PROJECT_SOURCE_DIR}/cmake/release_files.cmake)
