// Loads a plug-in file by path and calls its mexFunction as the host does,
// cleaning up after it and reporting what it left behind.

#include <exception>
#include <string>

#include "standin.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // MinGW's libstdc++ defines it already
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace standin {

namespace {

#if defined(_WIN32)
void* openLibrary(const std::string& path, std::string& error) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) error = "error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(library);
}
void closeLibrary(void* library) { FreeLibrary(reinterpret_cast<HMODULE>(library)); }
MexEntry findEntry(void* library) {
  // Through void(*)(), which matches every function type, to keep
  // -Wcast-function-type quiet.
  auto symbol = reinterpret_cast<void (*)()>(GetProcAddress(reinterpret_cast<HMODULE>(library), "mexFunction"));
  return reinterpret_cast<MexEntry>(symbol);
}
#else
void* openLibrary(const std::string& path, std::string& error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) error = dlerror();
  return library;
}
void closeLibrary(void* library) { dlclose(library); }
MexEntry findEntry(void* library) { return reinterpret_cast<MexEntry>(dlsym(library, "mexFunction")); }
#endif

}  // namespace

Plugin loadPlugin(const std::string& path) {
  Plugin plugin;
  std::string why;
  void* library = openLibrary(path, why);
  if (library == nullptr) {
    plugin.status = LoadStatus::CannotOpen;
    plugin.error = "cannot open " + path + ": " + why;
    return plugin;
  }
  plugin.library = std::shared_ptr<void>(library, closeLibrary);
  plugin.entry = findEntry(library);
  if (plugin.entry == nullptr) {
    plugin.status = LoadStatus::NoEntry;
    plugin.error = path + " has no mexFunction";
    plugin.library.reset();
    return plugin;
  }
  plugin.status = LoadStatus::Loaded;
  return plugin;
}

CallReport callPlugin(const Plugin& plugin, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  CallReport report;
  if (plugin.status != LoadStatus::Loaded || plugin.entry == nullptr) {
    report.message = "no plug-in loaded";
    return report;
  }
  // Slot 0 exists even when no output is asked for: it carries `ans`.
  const std::size_t slots = nlhs > 1 ? static_cast<std::size_t>(nlhs) : 1;
  for (std::size_t k = 0; k < slots; ++k) plhs[k] = nullptr;

  const unsigned long long before = standinStamp();
  report.status = CallStatus::Returned;
  try {
    plugin.entry(nlhs, plhs, nrhs, prhs);
  } catch (MexError const& e) {
    report.status = CallStatus::Raised;
    report.message = e.message;
    report.identifier = e.identifier;
  } catch (std::exception const& e) {
    report.status = CallStatus::Threw;
    report.message = e.what();
  } catch (...) {
    report.status = CallStatus::Threw;
    report.message = "unknown exception";
  }

  if (report.status != CallStatus::Returned) {
    // Only arrays the call made are the host's to destroy; a slot holding
    // anything else (an input, say) is just cleared.
    for (std::size_t k = 0; k < slots; ++k) {
      if (plhs[k] != nullptr && standinArrayStamp(plhs[k]) > before) {
        mxDestroyArray(plhs[k]);
        ++report.discardedOutputs;
      }
      plhs[k] = nullptr;
    }
  }
  report.leakedArrays = standinDestroyArraysSince(before, plhs, report.status == CallStatus::Returned ? slots : 0);
  report.leakedBlocks = standinReleaseBlocksSince(before);
  return report;
}

}  // namespace standin
