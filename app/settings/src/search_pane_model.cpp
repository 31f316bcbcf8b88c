/*
 * Reads and writes the search preferences and runs the index jobs that go with them. The
 * preference getters read the stored value on each call, apart from get_started_, which is read
 * once at construction and then kept in step by its setter. Setters store first and then emit
 * changed. Index work runs in coroutines started with spawn_main, which hold a QPointer to the
 * pane so that it can be destroyed while they wait.
 */
#include "ostravane_app_settings/search_pane_model.hpp"

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

SearchPaneModel::SearchPaneModel(AppModel& model, SettingsServices services, QObject* parent)
    : QObject(parent),
      model_(model),
      services_(std::move(services)),
      prefs_(services_.prefs.value_or(Prefs::shared())),
      get_started_(!prefs_.boolean(kHiddenKey).value_or(false)) {}

QStringList SearchPaneModel::pop_choices() const {
  QStringList out;
  for (const auto& c : kPopChoices) {
    out << QString::fromStdString(ostravane_platform::localized(c.label));
  }
  return out;
}

int SearchPaneModel::pop_to_root() const {
  // With nothing stored the choice counts as 90 seconds. A stored value that equals none of the
  // entries gives -1, an index setPopToRoot ignores.
  const double seconds = prefs_.number(kPopKey).value_or(90);
  for (std::size_t i = 0; i < kPopChoices.size(); ++i) {
    if (kPopChoices[i].seconds == seconds) return static_cast<int>(i);
  }
  return -1;
}

void SearchPaneModel::setPopToRoot(int index) {
  if (index < 0 || index >= static_cast<int>(kPopChoices.size())) return;
  (void)prefs_.set_number(kPopKey, kPopChoices[static_cast<std::size_t>(index)].seconds);
  Q_EMIT changed();
}

// The stored flag means hidden, so it is the inverse of on.
void SearchPaneModel::set_get_started(bool on) {
  get_started_ = on;
  (void)prefs_.set_bool(kHiddenKey, !on);
  Q_EMIT changed();
}

bool SearchPaneModel::spotlight() const { return prefs_.boolean(kSpotlightKey).value_or(true); }

QString SearchPaneModel::rebuild_title() const {
  return QString::fromStdString(
      ostravane_platform::localized(rebuilding_ ? "Rebuilding…" : "Rebuild"));
}

void SearchPaneModel::setSpotlight(bool on) {
  // The lambda has no captures: a coroutine's parameters are copied into its frame, while captures
  // would die with the temporary lambda.
  spawn_main(
      [](AppModel* model, std::shared_ptr<SearchIndex> index, Prefs prefs, bool on,
         QPointer<SearchPaneModel> pane) -> boost::asio::awaitable<void> {
        if (index) index->connect(model);
        (void)prefs.set_bool(kSpotlightKey, on);
        if (pane) Q_EMIT pane->changed();
        if (!index) co_return;
        if (on) {
          co_await index->sync_and_wait();
        } else {
          co_await index->reset();
        }
      }(&model_, services_.search_index, prefs_, on, QPointer<SearchPaneModel>(this)),
      "spotlight switch");
}

// Ends with Spotlight stored as on even if it was off before: the flag goes off for the reset and
// on before the sync. rebuilding_ turns away a second run meanwhile.
void SearchPaneModel::rebuild() {
  if (rebuilding_) return;
  rebuilding_ = true;
  Q_EMIT changed();
  spawn_main(
      [](AppModel* model, std::shared_ptr<SearchIndex> index, Prefs prefs,
         QPointer<SearchPaneModel> pane) -> boost::asio::awaitable<void> {
        if (index) {
          index->connect(model);
          (void)prefs.set_bool(kSpotlightKey, false);
          co_await index->reset();
          index->connect(model);
        }
        (void)prefs.set_bool(kSpotlightKey, true);
        if (index) co_await index->sync_and_wait();
        // The run ends whether or not the pane is still there.
        if (pane) {
          pane->rebuilding_ = false;
          Q_EMIT pane->changed();
        }
      }(&model_, services_.search_index, prefs_, QPointer<SearchPaneModel>(this)),
      "search index rebuild");
}

}  // namespace ostravane_app
