# The target release_files: every file a Windows release ships, made afresh in the build folder,
# and SHA256SUMS beside them (cmake/checksums.cmake): the ZIP (cpack -G ZIP), the installer where
# makensis is installed, and the MSI where the build makes it (wixl and msitools installed).
#   cmake --build --preset windows --target release_files
# Defined once the folder's listfile has been read to its end, so that it sees every package
# target, wherever in the listfile it is defined.
function(symbol_server_release_files)
  set(release ${PROJECT_BINARY_DIR}/symbol-server-${PROJECT_VERSION}-win64)
  set(files ${release}.zip)
  set(targets symbol-server symbol-client symbol-load windows_texts)
  if(SYMBOL_SERVER_MAKENSIS)
    list(APPEND files ${release}-setup.exe)
    list(APPEND targets installer)
  endif()
  if(SYMBOL_SERVER_MSI)
    list(APPEND files ${release}.msi)
    list(APPEND targets msi)
  endif()
  list(JOIN files "$<SEMICOLON>" file_list)
  add_custom_target(
    release_files
    COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
    COMMAND ${CMAKE_COMMAND} -DFILES=${file_list} -P ${PROJECT_SOURCE_DIR}/cmake/checksums.cmake
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "Making the release's ZIP, and SHA256SUMS"
    VERBATIM)
  add_dependencies(release_files ${targets})
endfunction()
cmake_language(DEFER CALL symbol_server_release_files)
