// The delegate adaptor and the chat listener adaptor.

#include <string>

#include "host_call.hpp"
#include "ostravane_core/adaptors.hpp"

namespace ostravane_core {

using detail::FaultText;
using detail::host_call;

// Every kind of user other than an agent reads as is_agent false.
ostravane_ffi::FfiUser to_ffi(const ostravane_types::model::User& user) {
  return {.id = user.id.to_string(),
          .email = user.email,
          .display_name = user.display_name,
          .is_agent = user.kind == ostravane_types::model::UserKind::agent};
}

ostravane_ffi::FfiSupersede to_ffi(const ostravane_types::model::SupersedeInfo& info) {
  return {.space_id = info.space_id.to_string(),
          .node_id = info.node_id.to_string(),
          .name = info.name,
          .your_version_id = info.your_version_id.to_string(),
          .new_version_id = info.new_version_id.to_string(),
          .by = to_ffi(info.by)};
}

// The id goes out as a view, so its text is good for no longer than the id the engine passed in.
// The other id-carrying calls do the same.
void Delegate::space_changed(const id::SpaceId& space) {
  host_call(FaultText::described, [&] { host_->space_changed(space.view()); });
}

// The record is built before host_call, so the host's own call is the one thing run inside it, and
// the record stays alive until that call returns.
void Delegate::content_superseded(const ostravane_types::model::SupersedeInfo& info) {
  const auto record = to_ffi(info);
  host_call(FaultText::described, [&] { host_->content_superseded(record); });
}

void Delegate::transfer_progress(const id::NodeId& node, std::uint64_t done, std::uint64_t total) {
  host_call(FaultText::described, [&] { host_->transfer_progress(node.view(), done, total); });
}

void Delegate::signed_out() {
  host_call(FaultText::described, [&] { host_->signed_out(); });
}

void Delegate::spaces_changed() {
  host_call(FaultText::described, [&] { host_->spaces_changed(); });
}

void Delegate::presence_changed(const id::SpaceId& space, const id::NodeId& node) {
  host_call(FaultText::described, [&] { host_->presence_changed(space.view(), node.view()); });
}

void Delegate::shelf_changed(const id::SpaceId& space) {
  host_call(FaultText::described, [&] { host_->shelf_changed(space.view()); });
}

// Passes hosts_own where the delegate's calls pass described, so a fault in the chat listener is
// worded differently from one in the delegate. The name and data are handed on as views, without a
// copy.
void ChatListener::on_event(std::string_view name, std::string_view data) {
  host_call(FaultText::hosts_own, [&] { host_->on_event(name, data); });
}

}  // namespace ostravane_core
