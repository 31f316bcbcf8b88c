/*
 * Passes launch, reopen and link events on to the application model. These go through post, which
 * queues the work on the main executor, so the caller returns before the model acts; continuing a
 * user activity runs at once instead, since its result is the return value.
 */
#include "ostravane_app/app_delegate.hpp"

#include "ostravane_app_settings/app_appearance.hpp"

namespace ostravane_app {

AppDelegate::AppDelegate(Parts parts)
    : model_(parts.model),
      clipboard_(std::move(parts.clipboard)),
      apply_appearance_(std::move(parts.apply_appearance)),
      main_(parts.main ? std::move(parts.main) : ostravane_platform::MainExecutor::main()) {
  if (!apply_appearance_) apply_appearance_ = [] { AppAppearance::apply(); };
}

void AppDelegate::post(std::function<void(AppModel&)> work) {
  // The work captures the model, not the delegate, and checks it only when it runs; with no model
  // by then, the work is dropped.
  main_->post([model = model_, work = std::move(work)] {
    if (model) work(*model);
  });
}

void AppDelegate::application_did_finish_launching() {
  post([apply = apply_appearance_, clipboard = clipboard_](AppModel& model) {
    apply();
    model.start();
    if (clipboard) clipboard->start();
  });
}

bool AppDelegate::application_should_handle_reopen() {
  post([](AppModel& model) { model.handle_reopen(); });
  return false;
}

void AppDelegate::application_open_urls(std::vector<QUrl> urls) {
  post([urls = std::move(urls)](AppModel& model) {
    for (const auto& url : urls) model.handle(url, LinkOrigin::outside);
  });
}

bool AppDelegate::application_continue_user_activity(const UserActivity& activity) {
  return model_ && SearchIndex::handle(activity, *model_);
}

}  // namespace ostravane_app
