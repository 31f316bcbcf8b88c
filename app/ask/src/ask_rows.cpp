/*
 * Keeps one answer row in step with the chat, the spaces and the file store. The setters and the
 * chat's signals lead to refresh, which looks the message up by its two ids, does nothing when the
 * gathered inputs are unchanged, and otherwise hands text, remedy and retry to the answer model.
 * When the message's file references change, refresh calls rebuild_cards, which signals the view
 * just when the card lists differ. load and act take a card's index and resolve it through refs_,
 * the list the cards were built from.
 */
#include "ostravane_app_ask/ask_rows.hpp"

#include <QUrl>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_app_ask/ask_chat_model.hpp"
#include "ostravane_app_ask/ask_file_actions.hpp"
#include "ostravane_app_ask/ask_file_cards.hpp"
#include "ostravane_app_ask/ask_files.hpp"
#include "ostravane_app_ask/ask_markdown_cache.hpp"
#include "ostravane_app_ask/ask_posters.hpp"

namespace ostravane_app {

// While the answer is busy the cache isn't asked at all, so a half-written text is not searched
// for files.
bool AnswerRowInputs::shows_cards(AskMarkdownCache& cache) const {
  return !busy && !cache.files(message.id, message.text).empty();
}

// A message without a button and a button without an agent both end in the AI settings.
void run_remedy(const AskMessage& message, AskChatModel& chat, AppModel& app) {
  const auto button = AskRemedy::button(message);
  if (button && button->agent) {
    chat.sign_in(*button->agent);
  } else {
    app.open_settings(SettingsPane::ai);
  }
}

namespace {

// One set for the process, made on first use; until install is called, rows get a
// default-constructed set.
AskRowServices& installed_rows() {
  static AskRowServices services;
  return services;
}

}  // namespace

const AskRowServices& AskRowServices::current() { return installed_rows(); }
void AskRowServices::install(AskRowServices services) { installed_rows() = services; }

AskAnswerRowModel::AskAnswerRowModel(QObject* parent)
    : AskAnswerRowModel(AskRowServices::current(), parent) {}

AskAnswerRowModel::AskAnswerRowModel(const AskRowServices& services, QObject* parent)
    : QObject(parent), services_(services) {
  connect_services();
}

AskAnswerRowModel::~AskAnswerRowModel() = default;

// Any of these services may be null, and its signals are then left unconnected.
void AskAnswerRowModel::connect_services() {
  if (services_.chat != nullptr) {
    // Both ids are compared so that changes streaming into other messages don't make this row
    // gather its inputs again.
    connect(services_.chat, &AskChatModel::messageChanged, this,
            [this](const QString& conversation, const QString& message) {
              if (conversation.toStdString() == conversation_ && message.toStdString() == message_)
                refresh();
            });
    connect(services_.chat, &AskChatModel::conversationsChanged, this, [this] { refresh(); });
  }
  if (services_.app != nullptr) {
    // refresh rebuilds the cards when the references change, which new spaces don't cause, so the
    // cards are rebuilt explicitly.
    connect(services_.app, &AppModel::spacesChanged, this, [this] {
      refresh();
      rebuild_cards();
    });
    connect(services_.app, &AppModel::unmountedSpaceIdsChanged, this, [this] { rebuild_cards(); });
  }
  if (services_.files != nullptr) {
    connect(services_.files, &AskFiles::entryChanged, this, [this](const QString& node_id) {
      const std::string id = node_id.toStdString();
      for (const auto& ref : refs_) {
        // One rebuild covers all the cards, so the search stops at the first match.
        if (ref.node_id == id) {
          rebuild_cards();
          return;
        }
      }
    });
  }
}

void AskAnswerRowModel::setConversationId(const QString& id) {
  if (id.toStdString() == conversation_) return;
  conversation_ = id.toStdString();
  emit inputsChanged();
  refresh();
}

void AskAnswerRowModel::setMessageId(const QString& id) {
  if (id.toStdString() == message_) return;
  message_ = id.toStdString();
  emit inputsChanged();
  refresh();
}

void AskAnswerRowModel::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  emit inputsChanged();
  refresh();
}

void AskAnswerRowModel::setLast(bool last) {
  if (last == last_) return;
  last_ = last;
  emit inputsChanged();
  refresh();
}

void AskAnswerRowModel::setCanRetry(bool can_retry) {
  if (can_retry == can_retry_) return;
  can_retry_ = can_retry;
  emit inputsChanged();
  refresh();
}

std::map<std::string, std::string> AskAnswerRowModel::space_names() const {
  std::map<std::string, std::string> names;
  if (services_.app == nullptr) return names;
  for (const auto& space : services_.app->spaces()) names.emplace(space.id, space.name);
  return names;
}

// Safe to call at any time: without a chat or a message id it returns at once. The order below
// matters, since the callbacks given to answer_ read inputs_, which has to be stored first.
void AskAnswerRowModel::refresh() {
  if (services_.chat == nullptr || message_.empty()) return;
  const AskMessage* found = nullptr;
  for (const auto& conversation : services_.chat->conversations()) {
    if (conversation.id != conversation_) continue;
    for (const auto& message : conversation.messages) {
      if (message.id == message_) found = &message;
    }
  }
  // The two ids are set one after the other, so for a moment they may match no message; the row
  // then keeps what it last showed.
  if (found == nullptr) return;
  AnswerRowInputs next{.message = *found,
                       .busy = busy_,
                       .last = last_,
                       .can_retry = can_retry_,
                       .space_names = space_names()};
  // Several signals can report the same state, and this test keeps them from resetting the answer
  // model.
  if (inputs_ && *inputs_ == next) return;
  inputs_ = std::move(next);
  const AnswerRowInputs& in = *inputs_;
  ++answer_updates_;
  const AskTextLineage lineage = services_.chat->text_lineage(conversation_, message_);
  answer_.set_message(in.message, in.busy,
                      AskStep::SpaceNames(in.space_names.begin(), in.space_names.end()), lineage);
  const auto remedy = in.remedy();
  // The callback reads inputs_ when it is pressed, not when it is set, so it acts on the newest
  // message and checks the services again.
  answer_.set_remedy(remedy ? std::optional(remedy->title) : std::nullopt, [this] {
    if (inputs_ && services_.chat != nullptr && services_.app != nullptr)
      run_remedy(inputs_->message, *services_.chat, *services_.app);
  });
  if (in.shows_retry()) {
    // The id is copied into the callback, because inputs_ may be replaced before the press.
    answer_.set_retry([this, id = in.message.id] {
      if (services_.chat != nullptr) services_.chat->retry(id);
    });
  } else {
    answer_.set_retry({});
  }
  // Stays empty while busy, so a row that turns busy again drops its earlier cards.
  std::vector<AskFileRef> refs;
  if (services_.cache != nullptr && !in.busy)
    refs = services_.cache->files(in.message.id, in.message.text, lineage);
  if (refs != refs_) {
    refs_ = std::move(refs);
    rebuild_cards();
  }
}

void AskAnswerRowModel::rebuild_cards() {
  QVariantList cards;
  QStringList posters;
  QStringList urls;
  for (const auto& ref : refs_) {
    const AskFileCardInfo info =
        services_.files != nullptr ? services_.files->info(ref) : AskFileCardInfo{};
    const AskFileCard card = file_card(ref, info, true);
    cards.push_back(card_view(card));
    // An empty string stands for a missing poster or url, which keeps the three lists the same
    // length and lets one index serve them all.
    posters.push_back(info.has_poster ? ask_poster_url(ref.node_id) : QString());
    urls.push_back(card.drags && info.url
                       ? QUrl::fromLocalFile(QString::fromStdString(*info.url)).toString()
                       : QString());
  }
  if (cards == cards_ && posters == posters_ && urls == file_urls_) return;
  cards_ = std::move(cards);
  posters_ = std::move(posters);
  file_urls_ = std::move(urls);
  emit cardsChanged();
}

void AskAnswerRowModel::load(int index) {
  // The negative test comes before the cast, which would turn -1 into a huge index; a view that
  // lags behind refs_ may also pass one past the end.
  if (index < 0 || static_cast<std::size_t>(index) >= refs_.size() || services_.files == nullptr)
    return;
  // The store's own task: a card that goes while its node loads must not
  // leave the node loading (never done) for the rest of the run.
  spawn_for(services_.files, services_.files->load(refs_[static_cast<std::size_t>(index)]),
            "ask-card-load");
}

void AskAnswerRowModel::act(int index, const QString& action) {
  if (index < 0 || static_cast<std::size_t>(index) >= refs_.size() || services_.actions == nullptr)
    return;
  // Held by value, so an action that leads to a refresh and replaces refs_ doesn't leave it
  // dangling.
  const AskFileRef ref = refs_[static_cast<std::size_t>(index)];
  auto& actions = *services_.actions;
  if (action == QLatin1String("preview")) {
    actions.preview(ref);
  } else if (action == QLatin1String("reveal")) {
    actions.reveal(ref);
  } else if (action == QLatin1String("open")) {
    actions.open(ref);
  } else if (action == QLatin1String("copy-link")) {
    actions.copy_link(ref);
  } else if (action == QLatin1String("ask-about")) {
    // Before the first successful refresh there are no stored inputs, so the names are taken from
    // the app directly.
    actions.ask_about(ref, inputs_ ? inputs_->space_names : space_names());
  }
}

}  // namespace ostravane_app
