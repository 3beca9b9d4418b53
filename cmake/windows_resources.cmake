# windows_resources(TARGET DESCRIPTION): gives the Windows program TARGET its version information
# (product, file version, description) and the programs' manifest (packaging/windows/), in a
# resource script written from packaging/windows/program.rc.in.

# The manifest, one for the three programs, with the project's version as its assembly's.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest.in
               ${PROJECT_BINARY_DIR}/packaging/windows/program.manifest @ONLY)

function(windows_resources target description)
  set(name ${target})
  set(manifest ${PROJECT_BINARY_DIR}/packaging/windows/program.manifest)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${script} @ONLY)
  target_sources(${target} PRIVATE ${script})
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS ${manifest})
endfunction()
