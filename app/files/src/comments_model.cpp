/*
 * Shows a file's comments and sends new ones, replies and resolve changes. The view's load is tied
 * to its being shown; sending and resolving run in tasks that outlive it and check a guarded
 * pointer before touching the model. All of them end in the same fetch(), which replaces comments_
 * whole, so changes appear as the service returns them. The draft, the moment and the reply target
 * are kept here until a send succeeds. The list model rebuilds its rows on each changed().
 */
#include "ostravane_app_files/comments_model.hpp"

#include <QDateTime>
#include <algorithm>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_bindings/check.hpp"
#include "ostravane_platform/date_text.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_platform::localized;

namespace {

// Cuts blanks at both ends and leaves inner ones. For a space, "hi", a space and a newline, first
// is 1 and last is 2, so two characters are kept; a text of blanks alone gives an empty string.
std::string trimmed(const std::string& text) {
  constexpr std::string_view kBlank = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

}  // namespace

CommentsModel::CommentsModel(FileTabServices services, std::string space_id, std::string node_id,
                             QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      space_id_(std::move(space_id)),
      node_id_(std::move(node_id)) {}

CommentsModel::~CommentsModel() = default;

void CommentsModel::set_show_resolved(bool on) {
  if (on == show_resolved_) return;
  // Set before the load starts, since appear() passes it on to fetch(). When the view is hidden,
  // the next appear() picks it up.
  show_resolved_ = on;
  Q_EMIT changed();
  // The view's load is keyed by it.
  if (shown_) appear();
}

void CommentsModel::set_draft(const QString& text) {
  auto value = text.toStdString();
  // Setting the same text emits nothing, which keeps a field bound in both directions from going
  // round in circles.
  if (value == draft_) return;
  draft_ = std::move(value);
  Q_EMIT changed();
}

void CommentsModel::set_at(const QString& text) {
  auto value = text.toStdString();
  if (value == at_) return;
  at_ = std::move(value);
  Q_EMIT changed();
}

QString CommentsModel::reply_text() const {
  return reply_to_ ? qstring(localized("Replying to %@", {reply_to_->author_name})) : QString();
}

QString CommentsModel::placeholder() const {
  return qstring(reply_to_ ? localized("Reply") : localized("Add a comment"));
}

// Uses the same trimming as send(), so a draft of blanks alone is neither offered nor sent.
bool CommentsModel::can_send() const { return !trimmed(draft_).empty(); }

QString CommentsModel::empty_text() const {
  // With an error there is no telling whether the list is really empty, so neither sentence is
  // shown.
  if (!comments_.empty() || error_) return {};
  return qstring(show_resolved_ ? localized("No comments yet.") : localized("No open comments."));
}

QString CommentsModel::error() const { return error_ ? qstring(localized(*error_)) : QString(); }

std::vector<CommentRow> CommentsModel::rows() const {
  // Read once, so that all rows are measured against the same instant. The service's clock, when
  // given, replaces the system's; both are in milliseconds since the epoch.
  const std::int64_t now =
      services_.now_ms ? services_.now_ms() : QDateTime::currentMSecsSinceEpoch();
  std::vector<CommentRow> out;
  for (const auto& c : comments_) {
    CommentRow row;
    row.id = c.id;
    row.reply = c.parent_id.has_value();
    row.at_label = c.at_label ? localized(*c.at_label) : std::string();
    row.author = c.author_name;
    row.agent = c.author.is_agent;
    row.time = ostravane_platform::named_relative_time(static_cast<double>(c.created_ms),
                                                       static_cast<double>(now));
    row.body = c.body;
    row.resolved = c.resolved;
    // Only a top-level comment can be resolved or reopened; a reply keeps an empty title.
    if (!row.reply) row.resolve_title = c.resolved ? localized("Reopen") : localized("Resolve");
    out.push_back(std::move(row));
  }
  return out;
}

void CommentsModel::appear() {
  shown_ = true;
  load_.reset();
  spawn_for(load_.owner(),
            fetch(QPointer(this), services_.core, space_id_, node_id_, show_resolved_),
            "comments load");
}

void CommentsModel::disappear() {
  shown_ = false;
  load_.reset();
}

void CommentsModel::reload() {
  // Not tied to the view's load scope, so it also finishes when the view is hidden.
  spawn_main(fetch(QPointer(this), services_.core, space_id_, node_id_, show_resolved_),
             "comments reload");
}

boost::asio::awaitable<void> CommentsModel::fetch(QPointer<CommentsModel> self,
                                                  std::shared_ptr<ostravane_bindings::CoreApi> core,
                                                  std::string space_id, std::string node_id,
                                                  bool include_resolved) {
  // No member is read here: the core and the ids are the task's own copies, which makes it valid
  // to resume after the model is gone.
  auto comments = co_await core->comments(space_id, node_id, include_resolved);
  if (!self) co_return;
  if (comments) {
    self->comments_ = std::move(*comments);
    self->error_.reset();
  } else {
    // The comments of the last good load stay in place beside the error.
    self->error_ = failure_text(comments.error());
  }
  Q_EMIT self->changed();
}

void CommentsModel::fail(std::string text) {
  error_ = std::move(text);
  Q_EMIT changed();
}

void CommentsModel::send() {
  std::string body = trimmed(draft_);
  if (body.empty()) return;
  std::optional<std::uint64_t> moment;
  // A moment belongs to a top-level comment only; when replying, whatever stands in the field is
  // ignored. An empty field means a comment without a moment, while an unreadable one stops the
  // send and leaves the draft as typed.
  if (!reply_to_ && !at_.empty()) {
    moment = services_.parse_timecode ? services_.parse_timecode(at_)
                                      : ostravane_bindings::parseTimecode(at_);
    if (!moment) {
      fail(localized("Write the moment as m:ss, like 1:05."));
      return;
    }
  }
  // The id is copied now because the reply target may be changed or cancelled while the send is
  // under way.
  std::optional<std::string> parent =
      reply_to_ ? std::optional(reply_to_->id) : std::optional<std::string>();
  // The lambda captures nothing and takes all it needs as parameters. Parameters live in the
  // coroutine's frame, whereas captures would die with the lambda object at the end of this
  // statement, before the task resumes.
  spawn_main(
      [](QPointer<CommentsModel> self, std::shared_ptr<ostravane_bindings::CoreApi> core,
         std::string space_id, std::string node_id, std::string body,
         std::optional<std::uint64_t> moment,
         std::optional<std::string> parent) -> boost::asio::awaitable<void> {
        auto added = co_await core->add_comment(space_id, node_id, std::move(body), moment,
                                                std::move(parent));
        if (!self) co_return;
        if (!added) {
          // Kept for another try.
          self->fail(failure_text(added.error()));
          co_return;
        }
        self->draft_.clear();
        self->at_.clear();
        self->reply_to_.reset();
        Q_EMIT self->changed();
        // The filter is read after the wait, so a change made during the send is respected.
        co_await fetch(self, core, space_id, node_id, self->show_resolved_);
      }(QPointer(this), services_.core, space_id_, node_id_, std::move(body), moment,
                                            std::move(parent)),
      "comment send");
}

void CommentsModel::reply(const QString& comment_id) {
  const auto found =
      std::ranges::find(comments_, comment_id.toStdString(), &ostravane_ffi::FfiComment::id);
  // Threads are one level deep: an unknown id or a comment that is itself a reply is ignored.
  if (found == comments_.end() || found->parent_id) return;
  // A copy and not a pointer, as the next fetch replaces comments_.
  reply_to_ = *found;
  Q_EMIT changed();
}

void CommentsModel::cancelReply() {
  if (!reply_to_) return;
  reply_to_.reset();
  Q_EMIT changed();
}

void CommentsModel::resolve(const QString& comment_id, bool resolved) {
  // Without captures for the same reason as in send().
  spawn_main(
      [](QPointer<CommentsModel> self, std::shared_ptr<ostravane_bindings::CoreApi> core,
         std::string space_id, std::string node_id, std::string id,
         bool resolved) -> boost::asio::awaitable<void> {
        auto done = co_await core->resolve_comment(space_id, id, resolved);
        if (!self) co_return;
        // On failure nothing was changed locally, so there is nothing to undo and only the error
        // is shown.
        if (!done) {
          self->fail(failure_text(done.error()));
          co_return;
        }
        co_await fetch(self, core, space_id, node_id, self->show_resolved_);
      }(QPointer(this), services_.core, space_id_, node_id_, comment_id.toStdString(), resolved),
      "comment resolve");
}

CommentListModel::CommentListModel(QObject* parent)
    : FileRowList({"commentId", "reply", "atLabel", "author", "agent", "time", "body", "resolved",
                   "resolveTitle"},
                  parent) {}

void CommentListModel::set_comments(CommentsModel* comments) {
  if (comments == comments_) return;
  // Drops the former model's connection, which would otherwise keep refreshing this list.
  disconnect(connection_);
  comments_ = comments;
  if (comments_) {
    connection_ = connect(comments_, &CommentsModel::changed, this, [this] { refresh(); });
  }
  refresh();
  Q_EMIT commentsChanged();
}

// Takes a snapshot of the model's rows, relative times included; those texts move on only with the
// next changed().
void CommentListModel::refresh() {
  std::vector<QVariantMap> rows;
  if (comments_) {
    for (const auto& r : comments_->rows()) {
      rows.push_back({{"commentId", qstring(r.id)},
                      {"reply", r.reply},
                      {"atLabel", qstring(r.at_label)},
                      {"author", qstring(r.author)},
                      {"agent", r.agent},
                      {"time", qstring(r.time)},
                      {"body", qstring(r.body)},
                      {"resolved", r.resolved},
                      {"resolveTitle", qstring(r.resolve_title)}});
    }
  }
  set_rows(std::move(rows));
}

}  // namespace ostravane_app
