// The model's reveal and bringing files, the cache figures, the chain after
// a sign-in with the space list, and the sign-in, server and sign-out.

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app_model_internal.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/copy_into.hpp"
#include "ostravane_app/error_text.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/domain_manager.hpp"

namespace ostravane_app {

using namespace detail;
using ostravane_ffi::FfiSpace;
namespace fs = std::filesystem;

namespace {

// Where copies into a space run: one thread, so one copy after another.
boost::asio::thread_pool& copy_pool() {
  // A function-local static is built on the first copy, so a run that never brings a file starts
  // no extra thread. The single thread works through posted jobs in the order they arrive.
  static boost::asio::thread_pool pool(1);
  return pool;
}

// Queues one copy and returns at once. The result travels through the shared outcome, since done
// takes no argument; both are moved into the job, so they live until it has run.
void start_copy(fs::path source, fs::path folder, std::shared_ptr<std::error_code> outcome,
                std::function<void()> done) {
  boost::asio::post(copy_pool(), [source = std::move(source), folder = std::move(folder),
                                  outcome = std::move(outcome), done = std::move(done)] {
    auto made = copy_into(source, folder);
    *outcome = made ? std::error_code() : made.error();
    // This runs on the pool's thread and must stay after the write to outcome, because the waiter
    // reads the code as soon as it is woken.
    done();
  });
}

}  // namespace

// ---- Reveal, bringing files, cache ---------------------------------------------

void AppModel::reveal(const std::string& space_id, const std::string& node_id) {
  const auto found =
      std::ranges::find_if(spaces_, [&](const FfiSpace& s) { return s.id == space_id; });
  if (found == spaces_.end()) {
    show_error("That space isn't on this Mac any more.");
    return;
  }
  // The lambda captures nothing and takes its values as parameters. A coroutine copies its
  // parameters into its own frame, while captures would stay in the temporary lambda object and
  // dangle after the first suspension.
  spawn(
      [](AppModel* self, FfiSpace space, std::string node) -> boost::asio::awaitable<void> {
        auto url = co_await ostravane_kit::DomainManager::item_url(space.id, std::move(node),
                                                                   space.root_node_id);
        if (url) {
          self->show_in_file_manager({*url});
          co_return;
        }
        // A failed item lookup falls back to the space's folder, started as a separate task with
        // its own label.
        self->show_error("Finder hasn't shown that item yet. Opening the space instead.");
        self->spawn(self->reveal_space(std::move(space)), "reveal space");
      }(this, *found, node_id),
      "reveal");
}

boost::asio::awaitable<void> AppModel::reveal_space(FfiSpace space) {
  auto url = co_await ostravane_kit::DomainManager::root_url(space.id);
  // Two layers are tested: the outer one fails when the lookup gave an error, the inner one is
  // empty when the lookup worked but there is no folder. The messages below tell these cases
  // apart.
  if (url && *url) {
    show_in_file_manager({**url});
    co_return;
  }
  // A known mount problem takes precedence over both lookup outcomes, as it explains why the
  // folder is absent.
  if (mount_problem_) {
    show_error(*mount_problem_);
  } else if (!url) {
    show_error("“" + space.name + "” can't be shown as a folder: " + url.error().describe());
  } else {
    show_error("“" + space.name + "” isn't mounted as a folder yet.");
  }
}

// Passing an empty optional clears the stored problem without showing anything. A stored problem
// is shown now and again whenever reveal_space finds no folder.
void AppModel::set_mount_problem(std::optional<std::string> problem) {
  mount_problem_ = std::move(problem);
  if (mount_problem_) show_error(*mount_problem_);
}

void AppModel::show_in_file_manager(const std::vector<fs::path>& items) {
  // The empty check also protects the call to items.front() below.
  if (!services_.workspace || items.empty()) return;
  // The callback may arrive after the model is gone. It holds only a weak handle, so it then does
  // nothing, and the name is copied because items is merely borrowed from the caller.
  std::weak_ptr<AppModel*> alive = alive_;
  const std::string name = item_name(items.front()).string();
  services_.workspace->select_in_file_manager(items, [alive, name](const std::string& why) {
    if (auto model = alive.lock()) {
      (*model)->show_error("The file manager couldn't show “" + name + "”: " + why);
    }
  });
}

// Copies the sources one by one into the space's root folder, which is looked up once at the
// start. A failed file is reported and the loop goes on: with three sources where the second
// fails, one error is shown and copied ends at 2.
boost::asio::awaitable<void> AppModel::bring_files(std::vector<fs::path> sources, FfiSpace space) {
  auto root = co_await ostravane_kit::DomainManager::root_url(space.id);
  if (!root || !*root) {
    show_error("“" + space.name +
               "” isn't in Finder yet. Open it once from the menu bar, then try again.");
    co_return;
  }
  const fs::path folder = **root;
  int copied = 0;
  for (const auto& source : sources) {
    // Each file gets a fresh outcome, shared between the job on the pool thread and this
    // coroutine.
    auto outcome = std::make_shared<std::error_code>();
    // bind_front fixes the first three arguments of start_copy and leaves done open, which gives
    // the one-argument shape that until_called is handed.
    std::function<void(std::function<void()>)> start =
        std::bind_front(&start_copy, source, folder, outcome);
    co_await until_called(std::move(start));
    const std::error_code failed = *outcome;
    if (failed) {
      show_error("Couldn't copy “" + item_name(source).string() + "” into “" + space.name +
                 "”: " + failed.message());
    } else {
      ++copied;
    }
  }
  // One successful copy is enough to record the step. Failing to store it is only logged, since
  // the files have already arrived.
  if (copied > 0) {
    if (auto set = prefs_.set_bool(kBroughtFiles, true); !set) {
      model_log().error("the get-started step could not be stored: " + set.error().to_string());
    }
  }
  refresh_status();
}

// The session goes in as a shared pointer parameter, so it outlives the await even if session_ is
// replaced meanwhile.
void AppModel::set_pinned(const std::string& node_id, bool pinned) {
  if (!session_) return;
  spawn(
      [](AppModel* self, std::shared_ptr<ostravane_kit::OstravaneSession> session, std::string node,
         bool pinned) -> boost::asio::awaitable<void> {
        auto set = co_await session->core().set_pinned(std::move(node), pinned);
        if (!set) self->show_error(set.error());
      }(this, session_, node_id, pinned),
      "pin");
}

void AppModel::set_cache_limit(std::uint64_t gigabytes) {
  // The shift by 30 turns gigabytes into bytes, so 5 becomes 5,368,709,120. The cap is applied
  // before it, because shifting a huge request first would drop its high bits and could leave a
  // small limit.
  if (session_) {
    (void)session_->core().set_cache_limit(std::min(gigabytes, kMaxCacheGigabytes) << 30);
  }
  refresh_cache_info();
}

// ---- After sign-in, the space list ------------------------------------------------

boost::asio::awaitable<void> AppModel::load_after_sign_in() {
  // Several of these chains can overlap, as each co_await lets others run. The local session copy
  // keeps core valid throughout, and the first-space members stop two chains from each creating a
  // first space.
  if (!session_) co_return;
  auto session = session_;
  auto& core = session->core();

  // 2. The space list, a first space for an account without one.
  bool fetched = false;
  // The count is taken before the fetch. If it was 0 here and is 1 afterwards, a space was made
  // during the wait and the empty list is out of date, so it is fetched again instead of creating
  // another.
  const std::uint64_t made_before = first_spaces_made_;
  auto list = co_await core.refresh_spaces();
  if (list && list->empty()) {
    if (first_spaces_made_ != made_before) {
      // Another chain made the first space after this list was read.
      list = co_await core.refresh_spaces();
    } else if (first_space_waiters_) {
      // Another chain is creating it: wait for that, then fetch again.
      // (The callables handed to a co_await are named: g++ 12 mishandles
      // captured temporaries there.)
      std::function<void(std::function<void()>)> wait =
          [waiters = first_space_waiters_](std::function<void()> done) {
            waiters->push_back(std::move(done));
          };
      co_await until_called(std::move(wait));
      list = co_await core.refresh_spaces();
    } else {
      // This chain becomes the creator. Publishing the list before the co_await below is what lets
      // later chains see that a creation is under way.
      auto waiters = std::make_shared<std::vector<std::function<void()>>>();
      first_space_waiters_ = waiters;
      std::string first_name = kFirstSpaceName;
      auto made = co_await core.create_space(std::move(first_name));
      // The member may have changed during the await, so it is cleared and the count raised only
      // if it still holds this chain's list.
      if (first_space_waiters_ == waiters) {
        first_space_waiters_.reset();
        if (made) ++first_spaces_made_;
      }
      // Waiters are woken on failure too, or they would stay suspended for good. The member no
      // longer points at this list by now, so a resumed chain cannot add to it during the loop.
      for (auto& done : *waiters) done();
      if (made) {
        list = co_await core.refresh_spaces();
      } else {
        // Carrying the creation error into list sends this case down the same path as a failed
        // fetch.
        list = std::unexpected(made.error());
      }
    }
  }
  if (list) {
    set_spaces(std::move(*list));
    co_await apply_spaces(spaces_);
    fetched = true;
  }
  if (fetched) {
    (void)co_await core.resume_uploads();
  } else {
    // Without a fetched list, the model takes what core.spaces() returns, or an empty list if that
    // fails as well. The steps below run either way.
    set_spaces(core.spaces().value_or(std::vector<FfiSpace>{}));
  }

  // 3 to 6.
  observer_->sync_index();
  core.start_realtime();
  refresh_status();
  co_await refresh_notifications();

  // 7.
  if (prefs_.boolean(kOnboarded).value_or(false)) {
    close_onboarding();
    std::shared_ptr<ostravane_platform::Notifier> notifier = services_.notifier;
    if (notifier) {
      // The answer to the permission request is ignored; the chain only waits until one has been
      // given.
      std::function<void(std::function<void()>)> ask = [notifier](std::function<void()> done) {
        notifier->request_authorization([done = std::move(done)](bool) { done(); });
      };
      co_await until_called(std::move(ask));
    }
  } else {
    open_onboarding();
  }
  // 8.
  schedule_spaces_refresh();
}

void AppModel::close_onboarding() {
  const std::string key(kOnboardingWindow);
  // The window service is asked to close only a window recorded in windows_, so calling this with
  // no onboarding open is harmless.
  if (windows_.contains(key)) services_.windows->close(key);
  windows_.erase(key);
  update_activation_policy();
}

void AppModel::schedule_spaces_refresh() {
  // The old timer is cancelled first, so repeated sign-ins do not leave several refreshes running
  // side by side.
  spaces_timer_.cancel();
  std::weak_ptr<AppModel*> alive = alive_;
  spaces_timer_ = services_.scheduler->every(kSpacesPeriod, [alive] {
    auto model = alive.lock();
    if (!model) return;
    (*model)->spawn((*model)->refresh_spaces(), "spaces refresh");
  });
}

void AppModel::finish_onboarding() {
  // If storing fails, onboarding still closes now, but load_after_sign_in will open it again the
  // next time it runs.
  if (auto set = prefs_.set_bool(kOnboarded, true); !set) {
    model_log().error("the end of onboarding could not be stored: " + set.error().to_string());
  }
  close_onboarding();
  show_search_panel();
}

// Shared ending of create_space and rename_space: it takes their result, reports an error and
// stops, or reads the whole list again. The new list is set before the domains are synced.
boost::asio::awaitable<void> AppModel::after_space_change(
    std::shared_ptr<ostravane_kit::OstravaneSession> session,
    ostravane_bindings::CallResult<FfiSpace> changed) {
  if (!changed) {
    show_error(changed.error());
    co_return;
  }
  auto list = co_await session->core().refresh_spaces();
  if (!list) {
    show_error(list.error());
    co_return;
  }
  set_spaces(std::move(*list));
  auto synced = co_await ostravane_kit::DomainManager::sync(mounted_spaces());
  if (!synced) show_error(synced.error().describe());
}

boost::asio::awaitable<void> AppModel::create_space(std::string name) {
  if (!session_ || name.empty()) co_return;
  auto session = session_;
  auto made = co_await session->core().create_space(std::move(name));
  co_await after_space_change(std::move(session), std::move(made));
}

boost::asio::awaitable<void> AppModel::rename_space(std::string id, std::string name) {
  if (!session_) co_return;
  // Only spaces and tabs count as blank here; the name goes as given.
  if (name.find_first_not_of(" \t") == std::string::npos) co_return;
  auto session = session_;
  auto renamed = co_await session->core().rename_space(std::move(id), std::move(name));
  co_await after_space_change(std::move(session), std::move(renamed));
}

// Collects the active files in the order of spaces_. A space whose query fails is skipped, and
// without a session an empty list is published, which clears the old one.
void AppModel::refresh_active_now() {
  std::vector<ostravane_ffi::FfiActiveFile> now;
  if (session_) {
    for (const auto& s : spaces_) {
      if (auto active = session_->core().active_now(s.id)) {
        now.insert(now.end(), active->begin(), active->end());
      }
    }
  }
  publish(active_now_, std::move(now), &AppModel::activeNowChanged);
}

// ---- Sign-in, server, sign-out ---------------------------------------------------

boost::asio::awaitable<bool> AppModel::send_code(std::string email) {
  if (!session_) co_return false;
  auto session = session_;
  auto sent = co_await session->send_code(std::move(email));
  if (!sent) {
    publish(sign_in_error_, std::optional(error_message(sent.error())),
            &AppModel::signInErrorChanged);
    co_return false;
  }
  publish(sign_in_error_, std::optional<std::string>(), &AppModel::signInErrorChanged);
  co_return true;
}

// Returns false only when there is no session or the sign-in itself fails. A space list that
// cannot be loaded afterwards still gives true, and the caller gets its answer after the whole
// chain has finished.
boost::asio::awaitable<bool> AppModel::sign_in(std::string email, std::string code,
                                               std::optional<std::string> name) {
  if (!session_) co_return false;
  auto session = session_;
  auto user = co_await session->sign_in(std::move(email), std::move(code), std::move(name));
  if (!user) {
    publish(sign_in_error_, std::optional(error_message(user.error())),
            &AppModel::signInErrorChanged);
    co_return false;
  }
  set_user(std::move(*user));
  publish(sign_in_error_, std::optional<std::string>(), &AppModel::signInErrorChanged);
  update_activation_policy();
  co_await load_after_sign_in();
  co_return true;
}

ostravane_types::Result<void> AppModel::set_server_url(const std::string& url) {
  // A refused address is neither shown nor talked to: the session and the
  // address stay as they were, and the sign-in error says why.
  if (auto stored = ostravane_kit::OstravaneConfig::set_server_url(url); !stored) {
    model_log().error("the server address was not stored: " + stored.error().to_string());
    publish(sign_in_error_, std::optional(stored.error().message()), &AppModel::signInErrorChanged);
    return stored;
  }
  publish(server_url_, url, &AppModel::serverURLChanged);
  // An earlier refusal no longer holds; a session that cannot be made says
  // so again.
  publish(sign_in_error_, std::optional<std::string>(), &AppModel::signInErrorChanged);
  // Running coroutines may still hold the old session, so replacing the pointer alone might not
  // end it. Its realtime link is stopped explicitly before the new session is made.
  if (session_) session_->core().stop_realtime();
  make_session();
  return {};
}

void AppModel::signed_out() {
  if (search_panel_) {
    search_panel_->dismiss();
    search_panel_.reset();
  }
  // The index reset and the domain removal below are spawned, not awaited, so the visible state is
  // cleared without waiting for them.
  spawn(
      [](std::shared_ptr<SearchIndex> index) -> boost::asio::awaitable<void> {
        co_await index->reset();
      }(services_.search_index),
      "index reset");
  // Cancelled before the lists are emptied, so no later tick starts a refresh that could fill them
  // again.
  spaces_timer_.cancel();
  spaces_timer_ = {};
  set_user(std::nullopt);
  set_spaces({});
  set_notifications({});
  publish(activity_, std::vector<ostravane_ffi::FfiActivity>(), &AppModel::activityChanged);
  publish(active_now_, std::vector<ostravane_ffi::FfiActiveFile>(), &AppModel::activeNowChanged);
  publish_transfers({});
  publish(sync_status_, std::optional<ostravane_ffi::FfiSyncStatus>(),
          &AppModel::syncStatusChanged);
  spawn(
      []() -> boost::asio::awaitable<void> {
        (void)co_await ostravane_kit::DomainManager::remove_all();
      }(),
      "remove domains");
  open_onboarding();
}

}  // namespace ostravane_app
