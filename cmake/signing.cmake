# Authenticode signing of what the Windows build ships, when the build is given a code-signing
# certificate: the three programs as they are installed (after --strip, which would drop a
# signature made before it), so that the ZIP, the installer's stage and any package made from an
# installation carry them signed; the installer and its uninstaller (installer.nsi); and any other
# package a target makes, through symbol_server_sign_command. Without a certificate nothing here
# adds a step, and the build is the same as one that never heard of signing.
#
# The certificate and the password come as paths of files kept outside the source tree, from the
# cache or, at the first configure, from the environment variables of the same names; the password
# itself is never on a command line nor in the cache.

set(SYMBOL_SERVER_SIGN_PFX "$ENV{SYMBOL_SERVER_SIGN_PFX}" CACHE FILEPATH
    "Code-signing certificate and key (PKCS#12 .pfx) outside the source tree; empty: sign nothing")
set(SYMBOL_SERVER_SIGN_PASSWORD_FILE "$ENV{SYMBOL_SERVER_SIGN_PASSWORD_FILE}" CACHE FILEPATH
    "File holding the .pfx file's password, outside the source tree")
set(SYMBOL_SERVER_SIGN_TIMESTAMP_URL "$ENV{SYMBOL_SERVER_SIGN_TIMESTAMP_URL}" CACHE STRING
    "RFC 3161 timestamp server for the signatures (a release's); empty: no timestamp")

# Stops the configure unless the cache variable SETTING names a file outside the source tree.
function(symbol_server_check_signing_file setting)
  set(file "${${setting}}")
  if(NOT file)
    message(FATAL_ERROR "Signing needs both SYMBOL_SERVER_SIGN_PFX and "
                        "SYMBOL_SERVER_SIGN_PASSWORD_FILE; ${setting} is empty")
  endif()
  if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "${setting}: ${file} is not a file (give its full path)")
  endif()
  file(REAL_PATH "${file}" real_file)
  file(REAL_PATH "${PROJECT_SOURCE_DIR}" real_source_dir)
  cmake_path(IS_PREFIX real_source_dir "${real_file}" NORMALIZE inside_source_tree)
  if(inside_source_tree)
    message(FATAL_ERROR "${setting}: ${file} is inside the source tree, where a commit could "
                        "take it; keep the certificate and its password outside it")
  endif()
endfunction()

set(SYMBOL_SERVER_SIGNING OFF)
set(SYMBOL_SERVER_SIGN_SCRIPT)
# The makensis options with which installer.nsi signs the uninstaller and the installer.
set(SYMBOL_SERVER_MAKENSIS_SIGNING)
if(SYMBOL_SERVER_SIGN_PFX OR SYMBOL_SERVER_SIGN_PASSWORD_FILE)
  symbol_server_check_signing_file(SYMBOL_SERVER_SIGN_PFX)
  symbol_server_check_signing_file(SYMBOL_SERVER_SIGN_PASSWORD_FILE)
  find_program(SYMBOL_SERVER_OSSLSIGNCODE osslsigncode)
  if(NOT SYMBOL_SERVER_OSSLSIGNCODE)
    message(FATAL_ERROR "SYMBOL_SERVER_SIGN_PFX is set, and signing needs osslsigncode, which is "
                        "not installed (Debian: apt-get install osslsigncode)")
  endif()
  set(SYMBOL_SERVER_SIGNING ON)
  set(SYMBOL_SERVER_SIGN_SCRIPT ${PROJECT_BINARY_DIR}/packaging/sign-file.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/sign_file.cmake.in ${SYMBOL_SERVER_SIGN_SCRIPT} @ONLY)
  set(SYMBOL_SERVER_MAKENSIS_SIGNING -DSIGN_CMAKE=${CMAKE_COMMAND}
                                     -DSIGN_SCRIPT=${SYMBOL_SERVER_SIGN_SCRIPT})
  message(STATUS "Signing the Windows programs and packages with ${SYMBOL_SERVER_SIGN_PFX}")
endif()

# symbol_server_sign_command(OUT_VAR FILE): sets OUT_VAR to the step that signs FILE in place,
# `COMMAND ...` to append to an add_custom_command's commands after the one that makes FILE; empty
# when the build signs nothing.
function(symbol_server_sign_command out_var file)
  set(command)
  if(SYMBOL_SERVER_SIGNING)
    set(command COMMAND ${CMAKE_COMMAND} -DFILE=${file} -P ${SYMBOL_SERVER_SIGN_SCRIPT})
  endif()
  set(${out_var} ${command} PARENT_SCOPE)
endfunction()

# symbol_server_sign_installed(TARGET...): signs the programs TARGET... where an installation puts
# them (RUNTIME DESTINATION .), once they are installed and stripped. Called after their
# install(TARGETS), whose stripping comes first in the installation script.
function(symbol_server_sign_installed)
  if(NOT SYMBOL_SERVER_SIGNING)
    return()
  endif()
  set(code)
  foreach(target ${ARGN})
    string(APPEND code "execute_process(COMMAND \"${CMAKE_COMMAND}\" "
                       "\"-DFILE=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:${target}>\" "
                       "-P \"${SYMBOL_SERVER_SIGN_SCRIPT}\" COMMAND_ERROR_IS_FATAL ANY)\n")
  endforeach()
  install(CODE "${code}")
endfunction()
