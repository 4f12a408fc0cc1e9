# Writes OUTPUT, a C++ source defining brimwend::opencl::${NAME} as the text
# of INPUT, so the kernels live in a real .cl file (line numbers in editors,
# in an OpenCL compiler's messages and in a checking simulator's reports)
# and still travel inside the library.
file(READ "${INPUT}" text)
string(FIND "${text}" ")CLC\"" delimiter_at)
if(NOT delimiter_at EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's closing delimiter")
endif()
file(WRITE "${OUTPUT}.new"
  "// Generated from ${INPUT} at build time; edit that file.\n"
  "#include \"kernel_source.h\"\n\n"
  "namespace brimwend::opencl {\n\n"
  "const char *const ${NAME} = R\"CLC(${text})CLC\";\n\n"
  "}  // namespace brimwend::opencl\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
