# What the repeated runs (tools/bench_runs.sh) record of the build that made a
# simple_bench, written beside the program as simple_bench.build.json: the
# compiler, the build type, its flags and the options the program and the
# library's objects compile with, and the library's version.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_facts_type)
string(STRIP "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_facts_type}}" build_facts_flags)
set(build_facts_options "$<JOIN:$<TARGET_PROPERTY:simple_bench,COMPILE_OPTIONS>, >")
set(build_facts_library_options "$<JOIN:$<TARGET_PROPERTY:brimwend_objects,COMPILE_OPTIONS>, >")
file(GENERATE OUTPUT $<TARGET_FILE_DIR:simple_bench>/simple_bench.build.json CONTENT "{
  \"compiler\": \"${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}\",
  \"compiler_path\": \"${CMAKE_CXX_COMPILER}\",
  \"build_type\": \"${CMAKE_BUILD_TYPE}\",
  \"flags\": \"${build_facts_flags}\",
  \"program_options\": \"${build_facts_options}\",
  \"library_options\": \"${build_facts_library_options}\",
  \"library_version\": \"${brimwend_VERSION}\"
}
")
