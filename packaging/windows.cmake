# What the Windows build ships: the three programs, the README and the licence (LICENSE) at the
# top of one ZIP file, symbol-server-VERSION-win64.zip (cpack -G ZIP in the build folder), to
# unpack into any folder.
# The programs are linked statically, so nothing else needs to lie beside them.
install(TARGETS symbol-server symbol-client symbol-load RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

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
