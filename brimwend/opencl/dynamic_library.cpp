/*
 * Puts the Windows loader calls or the POSIX dl calls, whichever the build selects, behind one set
 * of functions that pass library handles as void pointers. Failures come back as null, and the
 * reason must be fetched before another loader call replaces it.
 */
#include "dynamic_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace brimwend::opencl {

#if defined(_WIN32)

const char *default_opencl_library_name() { return "OpenCL.dll"; }

void *open_library(const std::string &name) {
  return reinterpret_cast<void *>(LoadLibraryA(name.c_str()));
}

bool library_is_loaded(const std::string &name) { return GetModuleHandleA(name.c_str()) != nullptr; }

void close_library(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }

void *find_symbol(void *library, const char *symbol) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}

std::string last_library_error() {
  return "Windows error " + std::to_string(static_cast<unsigned long>(GetLastError()));
}

#else

const char *default_opencl_library_name() { return "libOpenCL.so.1"; }

// RTLD_NOW makes unresolved symbols fail here rather than at a later call.
void *open_library(const std::string &name) { return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL); }

bool library_is_loaded(const std::string &name) {
  void *library = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
  // A successful RTLD_NOLOAD lookup still adds a reference, which is dropped here; afterwards the
  // pointer is only compared with null.
  if (library) dlclose(library);
  return library != nullptr;
}

void close_library(void *library) { dlclose(library); }

void *find_symbol(void *library, const char *symbol) { return dlsym(library, symbol); }

std::string last_library_error() {
  // dlerror clears the message it returns, so a second call in a row yields the fallback text.
  const char *text = dlerror();
  return text ? text : "unknown reason";
}

#endif

}  // namespace brimwend::opencl
