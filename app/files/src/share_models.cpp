/*
 * Creates share links for a file or folder, lists the existing ones and revokes them. The form
 * gathers options and sends them; once a link is made it goes to the pasteboard, and a callback
 * makes the panel fetch its list again. Revoking ends in the same fetch. The panel's changed
 * signal then drives the list model, which turns the panel's rows into maps for the view.
 */
#include "ostravane_app_files/share_models.hpp"

#include <exception>

#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/date_text.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

using ostravane_platform::localized;

// ---- The form ---------------------------------------------------------------

ShareFormModel::ShareFormModel(FileTabServices services, std::string space_id, std::string node_id,
                               bool is_folder, std::function<void()> on_create, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      space_id_(std::move(space_id)),
      node_id_(std::move(node_id)),
      is_folder_(is_folder),
      on_create_(std::move(on_create)) {}

void ShareFormModel::set_allow_upload(bool on) {
  // A folder only, and never beside review.
  if (on == allow_upload_ || (on && (!is_folder_ || review_))) return;
  allow_upload_ = on;
  Q_EMIT changed();
}

// Mirrors set_allow_upload: each refuses to go on while the other is on, so the setters cannot
// leave both set. To change from one to the other, the first has to be switched off.
void ShareFormModel::set_review(bool on) {
  if (on == review_ || (on && allow_upload_)) return;
  review_ = on;
  Q_EMIT changed();
}

void ShareFormModel::set_watch_only(bool on) {
  if (on == watch_only_) return;
  watch_only_ = on;
  Q_EMIT changed();
}

void ShareFormModel::set_password(const QString& password) {
  auto text = password.toStdString();
  if (text == password_) return;
  password_ = std::move(text);
  Q_EMIT changed();
}

QString ShareFormModel::url() const { return link_ ? qstring(link_->url) : QString(); }

QString ShareFormModel::error() const { return error_ ? qstring(localized(*error_)) : QString(); }

ostravane_ffi::FfiLinkOptions ShareFormModel::options() const {
  ostravane_ffi::FfiLinkOptions options;
  // Upload is tied to a folder here as well, whatever the flag holds.
  options.allow_upload = is_folder_ && allow_upload_;
  options.review = review_;
  options.no_download = watch_only_;
  // Sent as typed: a password of spaces is a password.
  if (!password_.empty()) options.password = password_;
  return options;
}

void ShareFormModel::create() {
  // options() is evaluated at the call, so edits made to the form while the request runs do not
  // affect the link being made.
  spawn_main(
      [](QPointer<ShareFormModel> self, FileTabServices services, std::string space_id,
         std::string node_id,
         ostravane_ffi::FfiLinkOptions options) -> boost::asio::awaitable<void> {
        try {
          auto made = co_await services.core->create_link(space_id, node_id, std::move(options));
          // The form may have gone during the await. The link then exists on the service, but
          // nothing is copied and no callback runs.
          if (!self) co_return;
          if (!made) {
            self->error_ = failure_text(made.error());
            Q_EMIT self->changed();
            co_return;
          }
          // Stored before copy(), which reads the address from link_.
          self->link_ = std::move(*made);
          self->copy();
          self->error_.reset();
          Q_EMIT self->changed();
          // Comes last, when the form's own state is complete and announced, because the callback
          // is code from outside the form.
          if (self->on_create_) self->on_create_();
        } catch (const std::exception& e) {
          if (!self) co_return;
          self->error_ = e.what();
          Q_EMIT self->changed();
        }
      }(QPointer(this), services_, space_id_, node_id_, options()),
      "share link");
}

void ShareFormModel::copy() {
  // Does nothing before a link has been made or where no pasteboard was supplied.
  if (!link_ || !services_.pasteboard) return;
  services_.pasteboard->clear();
  services_.pasteboard->set_text(link_->url);
}

// ---- The panel --------------------------------------------------------------

SharePanelModel::SharePanelModel(FileTabServices services, std::string space_id,
                                 std::string node_id, std::string name, bool is_folder,
                                 QObject* parent)
    : QObject(parent),
      services_(services),
      space_id_(space_id),
      node_id_(node_id),
      name_(std::move(name)),
      form_(std::move(services), std::move(space_id), std::move(node_id), is_folder, [this] {
        // Owned by the panel rather than by load_, so disappear() does not cancel the refresh that
        // follows a new link.
        spawn_for(this, fetch(QPointer(this), services_, space_id_, node_id_), "share links");
      }) {
  form_.setParent(this);
}

// form_ is a member, not a heap object, so it leaves the child list here and ~QObject finds
// nothing of it to delete.
SharePanelModel::~SharePanelModel() { form_.setParent(nullptr); }

QString SharePanelModel::header() const {
  return qstring(localized("Links to \u201c%@\u201d", {name_}));
}

QString SharePanelModel::empty_text() const { return qstring(localized("No active links.")); }

QString SharePanelModel::error() const { return error_ ? qstring(localized(*error_)) : QString(); }

std::vector<ShareRow> SharePanelModel::rows() const {
  std::vector<ShareRow> out;
  out.reserve(shares_.size());
  for (const auto& share : shares_) {
    ShareRow row;
    row.id = share.id;
    // Review is tested before upload, here and for the kind text, so a share with both flags reads
    // as a review. With watch_only and a password added, the row says "Review (view and comment),
    // no downloads" and its date ends in " · password".
    row.symbol = share.is_review       ? "text.bubble"
                 : share.allows_upload ? "square.and.arrow.up.on.square"
                                       : "eye";
    row.kind = share.is_review       ? localized("Review (view and comment)")
               : share.allows_upload ? localized("View and upload")
                                     : localized("View only");
    if (share.watch_only) row.kind += localized(", no downloads");
    const std::string date =
        ostravane_platform::abbreviated_date_time(static_cast<double>(share.created_ms));
    const std::string password = share.has_password ? localized(" · password") : std::string();
    row.created = localized("Created %@%@", {date, password});
    out.push_back(std::move(row));
  }
  return out;
}

void SharePanelModel::appear() {
  // A repeated appear replaces the load still running instead of adding a second one.
  load_.reset();
  spawn_for(load_.owner(), fetch(QPointer(this), services_, space_id_, node_id_), "share links");
}

void SharePanelModel::disappear() { load_.reset(); }

// Shared by appear, the form's callback and revoke. It takes the panel as a QPointer and the rest
// by value, so it can finish even if the panel goes during the await.
boost::asio::awaitable<void> SharePanelModel::fetch(QPointer<SharePanelModel> self,
                                                    FileTabServices services, std::string space_id,
                                                    std::string node_id) {
  auto shares = co_await services.core->shares(space_id, node_id);
  if (!self) co_return;
  if (shares) {
    self->shares_ = std::move(*shares);
    self->error_.reset();
  } else {
    // The shares fetched earlier stay listed beside the error.
    self->error_ = failure_text(shares.error());
  }
  Q_EMIT self->changed();
}

void SharePanelModel::revoke(const QString& share_id) {
  spawn_main(
      [](QPointer<SharePanelModel> self, FileTabServices services, std::string space_id,
         std::string node_id, std::string share_id) -> boost::asio::awaitable<void> {
        // The revocation is sent whether or not the panel survives; what follows is just the
        // update of its display.
        auto revoked = co_await services.core->revoke_share(space_id, share_id);
        if (!self) co_return;
        if (!revoked) {
          self->error_ = failure_text(revoked.error());
          Q_EMIT self->changed();
          co_return;
        }
        // The list is fetched anew rather than edited in place, so the row goes once the service
        // no longer reports it.
        co_await fetch(self, std::move(services), std::move(space_id), std::move(node_id));
      }(QPointer(this), services_, space_id_, node_id_, share_id.toStdString()),
      "share revoke");
}

ShareListModel::ShareListModel(QObject* parent)
    : FileRowList({"shareId", "symbol", "kind", "created"}, parent) {}

void ShareListModel::set_panel(SharePanelModel* panel) {
  if (panel == panel_) return;
  // The old panel must be cut off first, or its later changes would still refresh this list. On a
  // connection that was never made this has no effect.
  disconnect(connection_);
  panel_ = panel;
  if (panel_) connection_ = connect(panel_, &SharePanelModel::changed, this, [this] { refresh(); });
  // The new panel may have loaded already, in which case no signal is due to fill the list.
  refresh();
  Q_EMIT panelChanged();
}

void ShareListModel::refresh() {
  std::vector<QVariantMap> rows;
  // Without a panel the rows stay empty, which clears the view.
  if (panel_) {
    for (const auto& row : panel_->rows()) {
      rows.push_back({{"shareId", qstring(row.id)},
                      {"symbol", qstring(row.symbol)},
                      {"kind", qstring(row.kind)},
                      {"created", qstring(row.created)}});
    }
  }
  set_rows(std::move(rows));
}

}  // namespace ostravane_app
