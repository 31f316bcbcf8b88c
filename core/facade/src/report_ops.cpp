// Failure reports: what failed on this Mac, sent for the service's
// operators when the person turned reports on. A report's texts (messages,
// paths, the log's tail) are the person's and are never logged here.

#include "ops.hpp"
#include "ostravane_apiclient/diagnostics.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

asio::awaitable<Outcome<void>> report_body(ApiClient api, nlohmann::json body) {
  auto sent = co_await ostravane_apiclient::send_report(std::move(api), std::move(body));
  if (!sent) co_return failed(sent.error());
  co_return Outcome<void>{};
}

}  // namespace

Call<void> OstravaneCore::send_failure_report(FfiFailureReport report) {
  // Every field as given, none examined or shortened.
  nlohmann::json body = {{"kind", std::move(report.kind)},
                         {"message", std::move(report.message)},
                         {"detail", std::move(report.detail)},
                         {"app_version", std::move(report.app_version)},
                         {"os", std::move(report.os)},
                         {"device", std::move(report.device)},
                         {"log_tail", std::move(report.log_tail)}};
  return spawn_call<void>(*runtime_, report_body(api_, std::move(body)));
}

}  // namespace ostravane_core
