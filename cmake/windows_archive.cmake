# The Windows program as one file to hand on: a zip of a folder holding
# simple_bench.exe, brimwend_amd64_windows.dll and a README.txt on running
# them, named with the version (the program's is its library's). Built by the
# windows_archive target into archive/.
set(WINDOWS_ARCHIVE_NAME simple_bench-${brimwend_VERSION}-windows-x64)
set(WINDOWS_ARCHIVE ${CMAKE_BINARY_DIR}/archive/${WINDOWS_ARCHIVE_NAME}.zip)
set(WINDOWS_ARCHIVE_STAGING ${CMAKE_BINARY_DIR}/archive_staging)
set(WINDOWS_ARCHIVE_FOLDER ${WINDOWS_ARCHIVE_STAGING}/${WINDOWS_ARCHIVE_NAME})

# Windows line ends, for any text viewer there.
configure_file(${CMAKE_SOURCE_DIR}/bench/windows_readme.txt
  ${CMAKE_BINARY_DIR}/windows_readme/README.txt @ONLY NEWLINE_STYLE CRLF)

add_custom_command(OUTPUT ${WINDOWS_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${WINDOWS_ARCHIVE_STAGING}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WINDOWS_ARCHIVE_FOLDER} ${CMAKE_BINARY_DIR}/archive
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:simple_bench> $<TARGET_FILE:brimwend>
          ${CMAKE_BINARY_DIR}/windows_readme/README.txt ${WINDOWS_ARCHIVE_FOLDER}
  COMMAND ${CMAKE_COMMAND} -E chdir ${WINDOWS_ARCHIVE_STAGING}
          ${CMAKE_COMMAND} -E tar cf ${WINDOWS_ARCHIVE} --format=zip ${WINDOWS_ARCHIVE_NAME}
  DEPENDS simple_bench brimwend ${CMAKE_BINARY_DIR}/windows_readme/README.txt
  COMMENT "Packing the Windows pair into ${WINDOWS_ARCHIVE}"
  VERBATIM)
add_custom_target(windows_archive DEPENDS ${WINDOWS_ARCHIVE})
