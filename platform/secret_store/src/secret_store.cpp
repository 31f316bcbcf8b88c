/*
 * Chooses the process's one secret store on the first call and logs which backend it is; later
 * calls return the same store, even if the environment has changed since.
 */
#include "ostravane_platform/secret_store.hpp"

#include <cstdlib>
#include <string_view>

#include "ostravane_platform/log.hpp"

namespace ostravane_platform {

std::shared_ptr<SecretStore> SecretStore::process() {
  static const std::shared_ptr<SecretStore> chosen = [] {
    const char* wanted = std::getenv("OSTRAVANE_SECRET_STORE");
    std::shared_ptr<SecretStore> store;
    // Tested first, so that asking for the files never touches the session bus.
    if (wanted && std::string_view(wanted) == "file") {
      store = make_file_secret_store(default_secrets_folder());
    } else if (secret_service_answers()) {
      store = make_secret_service_store();
    } else {
      store = make_file_secret_store(default_secrets_folder());
    }
    Log("ostravane.Ostravane", "SecretStore")
        .info("secrets are kept by the " + std::string(store->backend()) + " backend");
    return store;
  }();
  return chosen;
}

}  // namespace ostravane_platform
