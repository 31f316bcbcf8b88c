// A separate process over the token store, for the tests that need one:
//   token_tool <file:FOLDER | secret-service> <group or -> <server URL> load
//   token_tool <file:FOLDER | secret-service> <group or -> <server URL> save [TEXT]
// prints "group=<the query's group or ->" and, for load, "value=<text>" or
// "absent". The executable's bundle table decides whether it may use groups.

#include <cstdio>
#include <string>
#include <string_view>

#include "ostravane_kit/token_store.hpp"

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  std::string_view where = argv[1];
  std::shared_ptr<ostravane_platform::SecretStore> backend;
  if (where.starts_with("file:")) {
    backend = ostravane_platform::make_file_secret_store(std::string(where.substr(5)));
  } else if (where == "secret-service") {
    backend = ostravane_platform::make_secret_service_store();
  } else {
    return 2;
  }
  std::optional<std::string> group;
  if (std::string_view(argv[2]) != "-") group = argv[2];
  ostravane_kit::KeychainTokenStore store(std::string(ostravane_kit::kTokenService), group, argv[3],
                                          backend);
  std::printf("group=%s\n", store.query().group ? store.query().group->c_str() : "-");
  std::string_view op = argv[4];
  if (op == "load") {
    auto value = store.load();
    std::printf("%s\n", value ? ("value=" + *value).c_str() : "absent");
  } else if (op == "save") {
    store.save(argc > 5 ? std::optional<std::string_view>(argv[5]) : std::nullopt);
  } else {
    return 2;
  }
  return 0;
}
