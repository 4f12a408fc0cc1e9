# Header-only code that is the same for every target (RapidJSON, the OpenCL
# headers, fast_float) may come from the host in a cross build. The host's
# /usr/include must not come before the target's C library headers, so the
# host's copy is linked into a folder of its own.
#
#   host_header_dir(OUT_VAR HEADER)
#
# HEADER is a path as the sources include it (e.g. rapidjson/document.h). Sets
# OUT_VAR to a folder that holds it: the target's own include folder when the
# target has the header, otherwise a folder in the build tree whose first path
# element links to the host's. Fails when neither has it.
function(host_header_dir out_var header)
  string(MAKE_C_IDENTIFIER "${header}" id)
  find_path(HOST_HEADERS_TARGET_${id} ${header})
  if(HOST_HEADERS_TARGET_${id})
    set(${out_var} ${HOST_HEADERS_TARGET_${id}} PARENT_SCOPE)
    return()
  endif()
  find_path(HOST_HEADERS_HOST_${id} ${header} NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  # Only the header's top folder (or the file itself) is linked.
  string(REGEX REPLACE "/.*" "" top ${header})
  set(folder ${CMAKE_BINARY_DIR}/host_headers/${id})
  file(MAKE_DIRECTORY ${folder})
  if(NOT EXISTS ${folder}/${top})
    file(CREATE_LINK ${HOST_HEADERS_HOST_${id}}/${top} ${folder}/${top} SYMBOLIC)
  endif()
  set(${out_var} ${folder} PARENT_SCOPE)
endfunction()
