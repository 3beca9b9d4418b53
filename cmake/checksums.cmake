# Writes SHA256SUMS beside a release's files: each file's SHA-256 and its name, as sha256sum
# writes them, so that `sha256sum -c SHA256SUMS` checks the files where they were downloaded.
#   cmake "-DFILES=PATH;PATH..." -P checksums.cmake  (SHA256SUMS in the first file's folder)
# or as a CPack post-build script (CPACK_POST_BUILD_SCRIPTS), for the packages CPack has just made:
# it runs before CPack copies them out of its own folder, so SHA256SUMS is written in the folder
# they are copied to (CPACK_PACKAGE_DIRECTORY).
if(DEFINED CPACK_PACKAGE_FILES)
  set(FILES ${CPACK_PACKAGE_FILES})
  set(folder ${CPACK_PACKAGE_DIRECTORY})
elseif(FILES)
  list(GET FILES 0 first)
  cmake_path(GET first PARENT_PATH folder)
else()
  message(FATAL_ERROR "usage: cmake \"-DFILES=PATH;PATH...\" -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

set(sums)
foreach(file ${FILES})
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "SHA256SUMS: ${file} does not exist")
  endif()
  file(SHA256 "${file}" sum)
  cmake_path(GET file FILENAME name)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE "${folder}/SHA256SUMS" "${sums}")
message(STATUS "Written: ${folder}/SHA256SUMS")
