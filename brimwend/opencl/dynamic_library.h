// Loading a shared library at run time: the only platform-specific code of the
// accelerator backend, so that the network library still loads on a machine
// without any OpenCL installed and says so in a reply instead.
#ifndef BRIMWEND_OPENCL_DYNAMIC_LIBRARY_H
#define BRIMWEND_OPENCL_DYNAMIC_LIBRARY_H

#include <string>

namespace brimwend::opencl {

// The name under which the system's OpenCL loader is found on this platform.
const char *default_opencl_library_name();

// Opens the library; returns null when it cannot be opened. The handle is
// kept for the life of the process: drivers register exit handlers of their
// own and must not be unloaded under them.
void *open_library(const std::string &name);

// Whether the process has the library loaded already, by whatever name it
// was loaded under that resolves to the same file.
bool library_is_loaded(const std::string &name);

// Closes a library that turned out to be unusable.
void close_library(void *library);

// The address of an exported symbol, or null.
void *find_symbol(void *library, const char *symbol);

// Why the latest open_library failed, as the platform words it.
std::string last_library_error();

}  // namespace brimwend::opencl

#endif
