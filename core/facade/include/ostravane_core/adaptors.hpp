#pragma once
// The adaptors through which the core reaches the host's callback objects:
//
//   Tokens        the API client's TokenStore over the host's FfiTokenStore
//   Delegate      the engine's HostDelegate over the host's FfiDelegate
//   ChatListener  the chat turn's listener over the host's FfiChatListener
//
// Every host call is made on the calling thread (a runtime worker or a
// blocking-pool thread), with no queue and no lock of ours: the host's
// objects accept calls from any thread at once.
//
// A host callback that fails raises CallbackFault. Nothing made up takes
// the place of the host's answer: the fault ends the task the call ran in,
// whose operation then reports a task failure ("task failed: " and the
// fault's text). A host that throws FfiError reports a declared error,
// which none of these methods has; anything else it throws is an
// unexpected failure.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_ffi/callbacks.hpp"
#include "ostravane_ffi/records.hpp"
#include "ostravane_sync/host_delegate.hpp"
#include "ostravane_types/model/transfer.hpp"
#include "ostravane_types/model/user.hpp"

namespace ostravane_core {

namespace id = ostravane_types::id;
using ostravane_apiclient::StoredTokens;

// A host callback broke its contract.
class CallbackFault : public std::runtime_error {
 public:
  explicit CallbackFault(const std::string& text) : std::runtime_error(text) {}
};

// The fault's text when the host reports an error from a method that
// declares none.
inline constexpr std::string_view kUnexpectedError =
    "Callback interface method returned unexpected error";
// How the fault's text begins when the host fails unexpectedly (token store
// and delegate).
inline constexpr std::string_view kCallbackFailure = "Callback interface failure: ";

class Tokens final : public ostravane_apiclient::TokenStore {
 public:
  explicit Tokens(std::shared_ptr<ostravane_ffi::FfiTokenStore> host) : host_(std::move(host)) {}

  // The host's text read as one StoredTokens JSON value followed only by
  // blanks (space, tab, line feed, carriage return). Nothing stored, or a
  // text that does not read so, is none: nobody is signed in. The host's
  // value is left as it is either way.
  std::optional<StoredTokens> load() override;
  void save(std::optional<StoredTokens> tokens) override { (void)store(std::move(tokens)); }

  // `save` that tells its caller the outcome: true when the tokens were
  // handed to the host (or none was asked for); false when they could not
  // be written as JSON, in which case the host was told to delete its value.
  bool store(std::optional<StoredTokens> tokens);

 private:
  std::shared_ptr<ostravane_ffi::FfiTokenStore> host_;
};

// The engine's events to the host, ids as text. Returns when the host's
// method returns.
class Delegate final : public ostravane_sync::HostDelegate {
 public:
  explicit Delegate(std::shared_ptr<ostravane_ffi::FfiDelegate> host) : host_(std::move(host)) {}

  void space_changed(const id::SpaceId& space) override;
  void content_superseded(const ostravane_types::model::SupersedeInfo& info) override;
  void transfer_progress(const id::NodeId& node, std::uint64_t done, std::uint64_t total) override;
  void signed_out() override;
  void spaces_changed() override;
  void presence_changed(const id::SpaceId& space, const id::NodeId& node) override;
  void shelf_changed(const id::SpaceId& space) override;

 private:
  std::shared_ptr<ostravane_ffi::FfiDelegate> host_;
};

// The listener of one chat turn. Events are delivered one at a time, each
// call returning before the next. A host failure raises CallbackFault with
// the host's own text (kUnexpectedError for a declared error), which ends
// the turn.
class ChatListener {
 public:
  explicit ChatListener(std::shared_ptr<ostravane_ffi::FfiChatListener> host)
      : host_(std::move(host)) {}
  void on_event(std::string_view name, std::string_view data);

 private:
  std::shared_ptr<ostravane_ffi::FfiChatListener> host_;
};

// The interface records made from the engine's.
ostravane_ffi::FfiUser to_ffi(const ostravane_types::model::User& user);
ostravane_ffi::FfiSupersede to_ffi(const ostravane_types::model::SupersedeInfo& info);

}  // namespace ostravane_core
