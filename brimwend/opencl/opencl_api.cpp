/*
 * Fills a table of OpenCL function pointers from a loader library and caches it by library name. A
 * first request opens the library, resolves every entry and stores the table; later requests for
 * that name return the stored one.
 */
#include "opencl_api.h"

#include <map>
#include <memory>
#include <mutex>

#include "dynamic_library.h"
#include "opencl_error.h"

namespace brimwend::opencl {
namespace {

template <typename Function>
void resolve(void *library, const std::string &library_name, const char *symbol, Function &slot) {
  void *address = find_symbol(library, symbol);
  if (!address) {
    throw Error(ErrorKind::no_loader,
                "the OpenCL loader " + library_name + " lacks the entry point " + symbol);
  }
  slot = reinterpret_cast<Function>(address);
}

OpenClApi resolve_all(void *library, const std::string &name) {
  OpenClApi api{};
// For GetDeviceIDs this looks up "clGetDeviceIDs" and stores it in api.GetDeviceIDs.
#define BRIMWEND_RESOLVE(entry) resolve(library, name, "cl" #entry, api.entry);
  BRIMWEND_OPENCL_ENTRY_POINTS(BRIMWEND_RESOLVE)
#undef BRIMWEND_RESOLVE
  return api;
}

}  // namespace

const OpenClApi &load_opencl_api(const std::string &library_name) {
  // Never destroyed, like the libraries they point into: a call during the
  // process's exit must not find them freed.
  static std::mutex *mutex = new std::mutex;
  static auto *loaded = new std::map<std::string, std::unique_ptr<OpenClApi>>;
  // Held across the opening too, so that two threads asking for the same name cannot both load it.
  std::lock_guard<std::mutex> lock(*mutex);
  auto found = loaded->find(library_name);
  if (found != loaded->end()) return *found->second;
  void *library = open_library(library_name);
  if (!library) {
    throw Error(ErrorKind::no_loader, "no OpenCL loader: cannot open " + library_name + " (" +
                                          last_library_error() + ")");
  }
  std::unique_ptr<OpenClApi> api;
  try {
    api = std::make_unique<OpenClApi>(resolve_all(library, library_name));
  } catch (...) {
    // Nothing has been cached at this point, so a later call starts over with a fresh handle.
    close_library(library);
    throw;
  }
  return *loaded->emplace(library_name, std::move(api)).first->second;
}

}  // namespace brimwend::opencl
