// A library once loaded is never unloaded, nor its table freed: a CAT worker
// that a stuck rig holds may still be inside a Hamlib call when the process
// leaves.
#include "platform/station/hamlib_loader.h"

#include <dlfcn.h>

#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace {

struct loaded {
  std::string library;
  hamlib_api api;
};

struct dl_closer {
  void operator()(void* handle) const { dlclose(handle); }
};
using dl_handle = std::unique_ptr<void, dl_closer>;

// Each pointer of the table, looked up by its function's name.
template <typename F>
bool resolve(void* handle, const char* name, F* function, std::string* missing) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    const char* why = dlerror();
    *missing = why != nullptr ? why : std::string(name) + " not found";
    return false;
  }
  *function = reinterpret_cast<F>(symbol);
  return true;
}

bool resolve_all(void* h, hamlib_api* a, std::string* missing) {
  return resolve(h, "rig_init", &a->rig_init, missing) &&
         resolve(h, "rig_open", &a->rig_open, missing) &&
         resolve(h, "rig_close", &a->rig_close, missing) &&
         resolve(h, "rig_cleanup", &a->rig_cleanup, missing) &&
         resolve(h, "rig_set_ptt", &a->rig_set_ptt, missing) &&
         resolve(h, "rig_get_freq", &a->rig_get_freq, missing) &&
         resolve(h, "rig_set_conf", &a->rig_set_conf, missing) &&
         resolve(h, "rig_token_lookup", &a->rig_token_lookup, missing) &&
         resolve(h, "rig_set_debug", &a->rig_set_debug, missing) &&
         resolve(h, "rigerror2", &a->rigerror2, missing);
}

}  // namespace

const hamlib_api* hamlib_load(const std::string& library, std::string* error) {
  // Never destroyed: outputs that static objects own close their rigs after
  // this file's statics would have gone at exit.
  struct registry {
    std::mutex lock;
    std::list<loaded> libraries;  // stable addresses
  };
  static registry* const loaded_libraries = new registry;
  const std::string name = library.empty() ? TOLAVEN_HAMLIB_LIBRARY : library;
  const std::lock_guard<std::mutex> hold(loaded_libraries->lock);
  for (const auto& l : loaded_libraries->libraries)
    if (l.library == name) return &l.api;

  const auto fail = [&](const std::string& why) -> const hamlib_api* {
    *error = "Can't load Hamlib (" + name + ") for PTT via CAT: " + why;
    return nullptr;
  };
  dl_handle handle(dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle) {
    const char* why = dlerror();
    return fail(why != nullptr ? why : "dlopen failed");
  }
  hamlib_api api{};
  std::string missing;
  if (!resolve_all(handle.get(), &api, &missing)) return fail(missing);
  (void)handle.release();
  loaded_libraries->libraries.push_back({name, api});
  return &loaded_libraries->libraries.back().api;
}
