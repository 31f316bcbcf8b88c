// The core object's 81 asynchronous methods. Each lifts its arguments in
// declared order (async.hpp) and hands back a future at once; the
// operation itself is the core object's (core/facade), started at the
// first poll. Texts that go into a request body must be UTF-8; local
// paths and ids are taken as they are.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "async.hpp"
#include "callbacks.hpp"
#include "export.hpp"
#include "ostravane_ffi/records.hpp"

using namespace ostravane_cabi;
using ostravane_core::FfiCancel;
using ostravane_ffi::FfiChatListener;
using ostravane_ffi::FfiChatMessage;
using ostravane_ffi::FfiFailureReport;
using ostravane_ffi::FfiLinkOptions;

// Not in an anonymous namespace: the starts made here are held by
// templates of the interface's own namespace.
namespace ostravane_cabi::entries {

// A string argument: its name, and whether it goes into a request body.
struct Text {
  // OSTRAVANE_CABI_TEXT fills the three fields by position, so their order must match that macro.
  ByteBuffer buffer;
  // The macro passes a string literal, which stays valid after the entry has returned and until
  // the future is polled.
  const char* name;
  // True sends the argument through utf8(), where bad bytes become an FfiError; false sends it
  // through str(), which does not look at the encoding.
  bool body = false;
};

std::string lift_text(const Arg& arg, const Text& t) {
  return t.body ? utf8(arg, t.name) : str(arg, t.name);
}

// An entry whose arguments are all strings.
template <class Op, class... Texts>
std::uint64_t texts(EntryHandle ptr, Op op, Texts... t) noexcept {
  // The lift may capture by reference because async_entry runs it before returning. The start it
  // returns is called later, at the first poll, when the entry's parameters are gone, so a start
  // must capture by value. The same split holds for the other entries here.
  return async_entry(ptr, [&] {
    // An Arg exists for each buffer before the first lift can throw. The array takes its size from
    // the pack, so at least one Text is needed; entries without arguments go through
    // OSTRAVANE_CABI_PLAIN_ENTRY instead.
    Arg args[]{Arg(t.buffer)...};
    // Built from the same pack as args, so index i names the same argument in both arrays.
    const Text* specs[]{&t...};
    std::array<std::string, sizeof...(Texts)> values;
    // The first argument that fails ends the loop by throwing. With (space_id, raw), (name, body)
    // and both bad, the failure names space_id and name is not lifted.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = lift_text(args[i], *specs[i]);
    // The start is mutable so that the strings can be moved out of it; in a const closure
    // std::move would fall back to copying them.
    return [op, values = std::move(values)](OstravaneCore& core) mutable {
      // std::apply spreads the array into separate arguments, so three Texts call op(core, v0, v1,
      // v2). The strings are moved out, which makes the start good for one call; OpBody::poll
      // makes just one.
      return std::apply([&](auto&... v) { return op(core, std::move(v)...); }, values);
    };
  });
}

// An absent value passes without a check and stays absent. Callers lift with value() first, so a
// malformed buffer is a LiftFailure and only a well-formed value with bad UTF-8 becomes a
// DeclaredLift.
std::optional<std::string> opt_utf8(std::optional<std::string> v, const char* name) {
  if (v) require_utf8(*v, name);
  return v;
}

// Message of the Invalid error that create_link answers at the first poll.
constexpr std::string_view kUploadOrReview = "a link is either for uploads or for review, not both";

}  // namespace ostravane_cabi::entries

using namespace ostravane_cabi::entries;

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_actions_for(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer mime) noexcept {
  return async_entry(ptr, [&] {
    // Both buffers are guarded before either is lifted, so a failure in space_id does not leave
    // the mime buffer unguarded.
    Arg space(space_id), type(mime);
    auto s = str(space, "space_id");
    // Read as an optional string and not held to UTF-8. If the buffer does not decode, the poll's
    // error text names "mime".
    auto m = value<std::optional<std::string>>(type, "mime");
    // The lifted values are copied into the start, then moved on to the core at its single call;
    // the closure has to be mutable for those moves.
    return [s, m](OstravaneCore& core) mutable {
      return core.actions_for(std::move(s), std::move(m));
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_add_comment(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, ByteBuffer body, ByteBuffer at_ms,
    ByteBuffer parent_id) noexcept {
  return async_entry(ptr, [&] {
    Arg space(space_id), node(node_id), text_arg(body), at(at_ms), parent(parent_id);
    auto s = str(space, "space_id");
    auto n = str(node, "node_id");
    // The comment text is held to UTF-8 while the two ids above it are not, so bad bytes here
    // answer code 1 and not code 2.
    auto b = utf8(text_arg, "body");
    // An optional number: an absent at_ms stays nullopt and is not turned into 0.
    auto a = value<std::optional<std::uint64_t>>(at, "at_ms");
    // Two steps that can fail in different ways: value() rejects a buffer that is not an optional
    // string, opt_utf8 rejects a present string that is not UTF-8. Both report "parent_id".
    auto p = opt_utf8(value<std::optional<std::string>>(parent, "parent_id"), "parent_id");
    return [s, n, b, a, p](OstravaneCore& core) mutable {
      return core.add_comment(std::move(s), std::move(n), std::move(b), a, std::move(p));
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_agent_read_token(
    uint64_t ptr, ByteBuffer space_id, uint64_t ttl_secs) noexcept {
  return async_entry(ptr, [&] {
    Arg space(space_id);
    // This space_id is optional and checked for UTF-8, unlike the required space_id of most
    // entries here, which goes through str().
    auto s = opt_utf8(value<std::optional<std::string>>(space, "space_id"), "space_id");
    // ttl_secs arrives as a plain integer, so no lift can refuse it; 0 and the largest value go to
    // the core unchanged.
    return [s, ttl_secs](OstravaneCore& core) mutable {
      return core.agent_read_token(std::move(s), ttl_secs);
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_ai_chat(
    uint64_t ptr, ByteBuffer model, ByteBuffer messages, ByteBuffer system, uint64_t listener,
    ByteBuffer cancel) noexcept {
  return async_entry(ptr, [&] {
    Arg model_arg(model), messages_arg(messages), system_arg(system);
    // The listener and cancel handles are wrapped before the first lift, so each has its owner in
    // place if model, messages or system throws.
    HostHandle<FfiChatListener> listener_arg(listener);
    CancelArg cancel_arg(cancel);
    auto m = opt_utf8(value<std::optional<std::string>>(model_arg, "model"), "model");
    auto list = value<std::vector<FfiChatMessage>>(messages_arg, "messages");
    // The whole list has been decoded by now; this loop checks only the encoding of each role and
    // content. A fault in any message is reported as "messages", without its index, and ahead of a
    // fault in system. An empty list passes.
    for (const auto& message : list) {
      require_utf8(message.role, "messages");
      require_utf8(message.content, "messages");
    }
    auto sys = opt_utf8(value<std::optional<std::string>>(system_arg, "system"), "system");
    auto l = listener_arg.lift();
    // Lifted last, in declared order. If something above throws, cancel_arg is still unsettled and
    // its destructor gives the handle's reference back.
    auto c = cancel_arg.lift("cancel");
    return [m, list, sys, l, c](OstravaneCore& core) mutable {
      // l and c are passed without std::move, so the start keeps its own copies. Watch::finish
      // drops the start before it wakes the future, which is when those copies are released.
      return core.ai_chat(std::move(m), std::move(list), std::move(sys), l, c);
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_apply_fork(
    uint64_t ptr, ByteBuffer fork_space_id, ByteBuffer paths, int8_t force,
    int8_t dry_run) noexcept {
  return async_entry(ptr, [&] {
    Arg fork(fork_space_id), paths_arg(paths);
    auto f = str(fork, "fork_space_id");
    auto p = value<std::vector<std::string>>(paths_arg, "paths");
    // One bad path fails the whole call before any operation starts; the error names "paths" and
    // not the element.
    for (const auto& path : p) require_utf8(path, "paths");
    // The bool needs a name other than its parameter's: `const bool force = boolean(force, ...)`
    // would read the new variable itself. The conversion stays inside the lift, so an exception
    // from it would become a failed future.
    const bool force_v = boolean(force, "force");
    const bool dry = boolean(dry_run, "dry_run");
    return [f, p, force_v, dry](OstravaneCore& core) mutable {
      return core.apply_fork(std::move(f), std::move(p), force_v, dry);
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_comments(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, int8_t include_resolved) noexcept {
  return async_entry(ptr, [&] {
    Arg space(space_id), node(node_id);
    auto s = str(space, "space_id");
    auto n = str(node, "node_id");
    // Converted after both ids, in declared order, so a bad id is reported before a bad flag.
    const bool all = boolean(include_resolved, "include_resolved");
    return [s, n, all](OstravaneCore& core) mutable {
      return core.comments(std::move(s), std::move(n), all);
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_create_file(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer parent_id, ByteBuffer name,
    ByteBuffer content_path) noexcept {
  return async_entry(ptr, [&] {
    // name_arg cannot be called `name`, because an Arg of that name would hide the parameter
    // inside its own initializer.
    Arg space(space_id), parent(parent_id), name_arg(name), content(content_path);
    auto s = str(space, "space_id");
    auto p = str(parent, "parent_id");
    auto n = utf8(name_arg, "name");
    // A local path, so its bytes are taken as they are, unlike `name` just above. Absent stays
    // nullopt and goes on to the core like that.
    auto c = value<std::optional<std::string>>(content, "content_path");
    return [s, p, n, c](OstravaneCore& core) mutable {
      return core.create_file(std::move(s), std::move(p), std::move(n), std::move(c));
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_create_fork(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer name, ByteBuffer path) noexcept {
  return async_entry(ptr, [&] {
    Arg space(space_id), name_arg(name), path_arg(path);
    auto s = str(space, "space_id");
    auto n = utf8(name_arg, "name");
    // Unlike the local paths of create_file and save_content, this path must be UTF-8 when
    // present.
    auto p = opt_utf8(value<std::optional<std::string>>(path_arg, "path"), "path");
    return [s, n, p](OstravaneCore& core) mutable {
      return core.create_fork(std::move(s), std::move(n), std::move(p));
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_create_link(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, ByteBuffer options) noexcept {
  return async_entry(ptr, [&] {
    Arg space(space_id), node(node_id), options_arg(options);
    auto s = str(space, "space_id");
    auto n = str(node, "node_id");
    auto o = value<FfiLinkOptions>(options_arg, "options");
    // The only encoding check made on the options. It runs in the lift, so a bad password is
    // reported even when allow_upload and review are both set.
    if (o.password) require_utf8(*o.password, "options");
    // The return type is written out because the two returns differ: one gives std::unexpected,
    // the other a Call. It also makes CallOf pick its std::expected form, through which
    // OpBody::poll finds the error.
    return [s, n, o](OstravaneCore& core) mutable
           -> std::expected<Call<ostravane_ffi::FfiShareLink>, FfiError> {
      // The one combination the service cannot honour is refused before
      // any task starts.
      if (o.allow_upload && o.review) {
        // With allow_upload and review both true, OpBody::poll sees this error, releases the core
        // reference and the start, and answers CALL_ERROR at once; no Watch is made and nothing is
        // spawned. Either flag alone goes on to create_link.
        return std::unexpected(FfiError(FfiError::Case::Invalid, std::string(kUploadOrReview)));
      }
      // The Call returned here converts to the expected's value.
      return core.create_link(std::move(s), std::move(n), std::move(o));
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_create_review_link(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, ByteBuffer password) noexcept {
  return async_entry(ptr, [&] {
    Arg space(space_id), node(node_id), password_arg(password);
    auto s = str(space, "space_id");
    auto n = str(node, "node_id");
    // An absent password is passed on as nullopt; a present one must be UTF-8, even when it is
    // empty, which passes.
    auto p = opt_utf8(value<std::optional<std::string>>(password_arg, "password"), "password");
    return [s, n, p](OstravaneCore& core) mutable {
      return core.create_review_link(std::move(s), std::move(n), std::move(p));
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_create_share_link(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, int8_t allow_upload,
    ByteBuffer password) noexcept {
  return async_entry(ptr, [&] {
    Arg space(space_id), node(node_id), password_arg(password);
    auto s = str(space, "space_id");
    auto n = str(node, "node_id");
    // Lifted between node_id and password to keep the declared order; a bad node_id hides a bad
    // password, since the first throw ends the lift.
    const bool upload = boolean(allow_upload, "allow_upload");
    auto p = opt_utf8(value<std::optional<std::string>>(password_arg, "password"), "password");
    return [s, n, upload, p](OstravaneCore& core) mutable {
      return core.create_share_link(std::move(s), std::move(n), upload, std::move(p));
    };
  });
}

namespace {

// fetch_partial and fetch_partial_in_place take the same arguments.
using PartialCall = Call<ostravane_ffi::FfiRange> (OstravaneCore::*)(std::string,
                                                                     std::optional<std::string>,
                                                                     std::uint64_t, std::uint64_t,
                                                                     std::uint64_t, std::string,
                                                                     std::shared_ptr<FfiCancel>);

// Shared body of the two entries below, which differ only in the member pointer they pass. A
// change to the lifting here changes both.
uint64_t partial_entry(uint64_t ptr, PartialCall call, ByteBuffer node_id, ByteBuffer version_id,
                       uint64_t offset, uint64_t length, uint64_t alignment, ByteBuffer dest_path,
                       ByteBuffer cancel) noexcept {
  return async_entry(ptr, [&] {
    Arg node(node_id), version(version_id), dest(dest_path);
    // The default source location is taken at this construction, so a handle fault recorded
    // through it points into this function for both entries.
    CancelArg cancel_arg(cancel);
    auto n = str(node, "node_id");
    auto v = value<std::optional<std::string>>(version, "version_id");
    auto d = str(dest, "dest_path");
    // The last lift: a failure in node_id, version_id or dest_path leaves the handle to the
    // destructor of cancel_arg.
    auto c = cancel_arg.lift("cancel");
    // `call` is a plain member pointer and is copied into the start. offset, length and alignment
    // are copied too, with no range check here, so any uint64_t reaches the core.
    return [call, n, v, offset, length, alignment, d, c](OstravaneCore& core) mutable {
      // The parentheses are needed, since a call binds tighter than `.*`. c is copied, not moved,
      // so the start holds the cancel object until Watch::finish lets it go.
      return (core.*call)(std::move(n), std::move(v), offset, length, alignment, std::move(d), c);
    };
  });
}

}  // namespace

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_fetch_partial(
    uint64_t ptr, ByteBuffer node_id, ByteBuffer version_id, uint64_t offset, uint64_t length,
    uint64_t alignment, ByteBuffer dest_path, ByteBuffer cancel) noexcept {
  // The member must have exactly the signature of PartialCall; a changed parameter in the core
  // stops this line from compiling.
  return partial_entry(ptr, &OstravaneCore::fetch_partial, node_id, version_id, offset, length,
                       alignment, dest_path, cancel);
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_fetch_partial_in_place(
    uint64_t ptr, ByteBuffer node_id, ByteBuffer version_id, uint64_t offset, uint64_t length,
    uint64_t alignment, ByteBuffer dest_path, ByteBuffer cancel) noexcept {
  // Argument order must match partial_entry by eye: offset, length and alignment share one type,
  // so swapping them would still compile.
  return partial_entry(ptr, &OstravaneCore::fetch_partial_in_place, node_id, version_id, offset,
                       length, alignment, dest_path, cancel);
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_login_verify(
    uint64_t ptr, ByteBuffer email, ByteBuffer code, ByteBuffer display_name,
    ByteBuffer device_name) noexcept {
  return async_entry(ptr, [&] {
    Arg email_arg(email), code_arg(code), display(display_name), device(device_name);
    auto e = utf8(email_arg, "email");
    auto c = utf8(code_arg, "code");
    // The only optional one of the four; all four must be UTF-8. When several are bad, email is
    // reported first, then code, display_name and device_name.
    auto n = opt_utf8(value<std::optional<std::string>>(display, "display_name"), "display_name");
    auto d = utf8(device, "device_name");
    return [e, c, n, d](OstravaneCore& core) mutable {
      return core.login_verify(std::move(e), std::move(c), std::move(n), std::move(d));
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_make_offline(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, int8_t proxies_only,
    int8_t on) noexcept {
  return async_entry(ptr, [&] {
    Arg space(space_id), node(node_id);
    auto s = str(space, "space_id");
    auto n = str(node, "node_id");
    const bool proxies = boolean(proxies_only, "proxies_only");
    // on_v and not `on`, for the same reason as force_v in apply_fork.
    const bool on_v = boolean(on, "on");
    return [s, n, proxies, on_v](OstravaneCore& core) mutable {
      return core.make_offline(std::move(s), std::move(n), proxies, on_v);
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_materialize(
    uint64_t ptr, ByteBuffer node_id, ByteBuffer version_id, ByteBuffer cancel) noexcept {
  return async_entry(ptr, [&] {
    Arg node(node_id), version(version_id);
    CancelArg cancel_arg(cancel);
    auto n = str(node, "node_id");
    // An absent version stays nullopt; this layer picks no default version.
    auto v = value<std::optional<std::string>>(version, "version_id");
    // Once lifted, the reference belongs to c, and cancel_arg, now settled, does nothing in its
    // destructor. An absent handle gives a null c, which is passed on.
    auto c = cancel_arg.lift("cancel");
    return [n, v, c](OstravaneCore& core) mutable {
      return core.materialize(std::move(n), std::move(v), c);
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_materialize_for_app(
    uint64_t ptr, ByteBuffer node_id, ByteBuffer version_id, ByteBuffer app_name,
    ByteBuffer cancel) noexcept {
  return async_entry(ptr, [&] {
    Arg node(node_id), version(version_id), app(app_name);
    CancelArg cancel_arg(cancel);
    auto n = str(node, "node_id");
    auto v = value<std::optional<std::string>>(version, "version_id");
    // Not checked for UTF-8, unlike device_name in login_verify; only a buffer that is not an
    // optional string is refused.
    auto a = value<std::optional<std::string>>(app, "app_name");
    auto c = cancel_arg.lift("cancel");
    return [n, v, a, c](OstravaneCore& core) mutable {
      return core.materialize_for_app(std::move(n), std::move(v), std::move(a), c);
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t
ostravane_ffi_fn_method_ostravanecore_notifications(uint64_t ptr, int8_t unread_only) noexcept {
  return async_entry(ptr, [&] {
    const bool unread = boolean(unread_only, "unread_only");
    // No mutable here: a bool is copied into the call and nothing is moved out of the closure.
    return [unread](OstravaneCore& core) { return core.notifications(unread); };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_prefetch_previews(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer node_ids) noexcept {
  return async_entry(ptr, [&] {
    Arg space(space_id), nodes(node_ids);
    auto s = str(space, "space_id");
    // The list comes from one buffer, so it lifts as a whole or not at all. The ids are not
    // checked for UTF-8, unlike the paths of apply_fork, and an empty list goes on to the core.
    auto ids = value<std::vector<std::string>>(nodes, "node_ids");
    return [s, ids](OstravaneCore& core) mutable {
      return core.prefetch_previews(std::move(s), std::move(ids));
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_preview_stream(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, ByteBuffer version_id) noexcept {
  return async_entry(ptr, [&] {
    Arg space(space_id), node(node_id), version(version_id);
    auto s = str(space, "space_id");
    auto n = str(node, "node_id");
    // An absent version_id is kept apart from an empty string: the first is nullopt, the second a
    // present value.
    auto v = value<std::optional<std::string>>(version, "version_id");
    return [s, n, v](OstravaneCore& core) mutable {
      return core.preview_stream(std::move(s), std::move(n), std::move(v));
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t
ostravane_ffi_fn_method_ostravanecore_recent_activity(uint64_t ptr, uint32_t limit) noexcept {
  // Nothing to guard or lift: limit is already a plain integer, and 0 is passed on like any other
  // value.
  return async_entry(
      ptr, [&] { return [limit](OstravaneCore& core) { return core.recent_activity(limit); }; });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_resolve_comment(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer comment_id, int8_t resolved) noexcept {
  return async_entry(ptr, [&] {
    Arg space(space_id), comment(comment_id);
    auto s = str(space, "space_id");
    auto c = str(comment, "comment_id");
    // The last of the three to be lifted, so it is looked at only when both ids have been read.
    const bool r = boolean(resolved, "resolved");
    return [s, c, r](OstravaneCore& core) mutable {
      return core.resolve_comment(std::move(s), std::move(c), r);
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_run_action(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, ByteBuffer action,
    ByteBuffer params_json) noexcept {
  return async_entry(ptr, [&] {
    Arg space(space_id), node(node_id), action_arg(action), params(params_json);
    auto s = str(space, "space_id");
    auto n = str(node, "node_id");
    auto a = utf8(action_arg, "action");
    // Only the encoding is checked. Text that is valid UTF-8 but not valid JSON, such as a lone
    // brace, passes this layer and reaches run_action.
    auto p = opt_utf8(value<std::optional<std::string>>(params, "params_json"), "params_json");
    return [s, n, a, p](OstravaneCore& core) mutable {
      return core.run_action(std::move(s), std::move(n), std::move(a), std::move(p));
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_save_content(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, ByteBuffer content_path,
    ByteBuffer base_version_id) noexcept {
  return async_entry(ptr, [&] {
    Arg space(space_id), node(node_id), content(content_path), base(base_version_id);
    auto s = str(space, "space_id");
    auto n = str(node, "node_id");
    // Required here, so it is read as a plain string; create_file takes its content_path as an
    // optional, which is encoded differently.
    auto c = str(content, "content_path");
    // An absent base_version_id reaches save_content as nullopt; this layer does not reject it or
    // fill it in.
    auto b = value<std::optional<std::string>>(base, "base_version_id");
    return [s, n, c, b](OstravaneCore& core) mutable {
      return core.save_content(std::move(s), std::move(n), std::move(c), std::move(b));
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_search(
    uint64_t ptr, ByteBuffer query, ByteBuffer space_id, ByteBuffer kind, uint32_t limit) noexcept {
  return async_entry(ptr, [&] {
    Arg words(query), space(space_id), kind_arg(kind);
    // None of the three strings is held to UTF-8 here, the query included; limit is forwarded
    // without a bound.
    auto q = str(words, "query");
    auto s = value<std::optional<std::string>>(space, "space_id");
    auto k = value<std::optional<std::string>>(kind_arg, "kind");
    return [q, s, k, limit](OstravaneCore& core) mutable {
      return core.search(std::move(q), std::move(s), std::move(k), limit);
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_send_failure_report(
    uint64_t ptr, ByteBuffer report) noexcept {
  return async_entry(ptr, [&] {
    Arg report_arg(report);
    auto r = value<FfiFailureReport>(report_arg, "report");
    // Walks pointers to the fields, so no text is copied for the check. The first bad field ends
    // it with an error that names "report" and not the field. A text field added to the record is
    // checked only if it is added to this list too.
    for (const std::string* field :
         {&r.kind, &r.message, &r.detail, &r.app_version, &r.os, &r.device, &r.log_tail}) {
      require_utf8(*field, "report");
    }
    return [r](OstravaneCore& core) mutable { return core.send_failure_report(std::move(r)); };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_set_pinned(
    uint64_t ptr, ByteBuffer node_id, int8_t pinned) noexcept {
  return async_entry(ptr, [&] {
    Arg node(node_id);
    auto n = str(node, "node_id");
    // Converted after node_id, so the flag is not looked at when the id fails to lift.
    const bool p = boolean(pinned, "pinned");
    return [n, p](OstravaneCore& core) mutable { return core.set_pinned(std::move(n), p); };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_set_pipeline_active(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer pipeline_id, int8_t active) noexcept {
  return async_entry(ptr, [&] {
    Arg space(space_id), pipeline(pipeline_id);
    auto s = str(space, "space_id");
    auto p = str(pipeline, "pipeline_id");
    // The int8_t becomes a bool inside the lift, not in the start, so its failure would belong to
    // the lift and nothing would be started.
    const bool a = boolean(active, "active");
    return [s, p, a](OstravaneCore& core) mutable {
      return core.set_pipeline_active(std::move(s), std::move(p), a);
    };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_shares(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id) noexcept {
  return async_entry(ptr, [&] {
    Arg space(space_id), node(node_id);
    auto s = str(space, "space_id");
    // Optional, so it must be read with value(): str() would take the optional's encoding as part
    // of the text.
    auto n = value<std::optional<std::string>>(node, "node_id");
    return [s, n](OstravaneCore& core) mutable { return core.shares(std::move(s), std::move(n)); };
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_update_metadata(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, ByteBuffer new_name,
    ByteBuffer new_parent_id) noexcept {
  return async_entry(ptr, [&] {
    Arg space(space_id), node(node_id), name(new_name), parent(new_parent_id);
    auto s = str(space, "space_id");
    auto n = str(node, "node_id");
    // Checked for UTF-8 because it is a name; the new parent below is an id and is taken as it is.
    // If both are absent the call still goes on to the core with two nullopts.
    auto nm = opt_utf8(value<std::optional<std::string>>(name, "new_name"), "new_name");
    auto p = value<std::optional<std::string>>(parent, "new_parent_id");
    return [s, n, nm, p](OstravaneCore& core) mutable {
      return core.update_metadata(std::move(s), std::move(n), std::move(nm), std::move(p));
    };
  });
}

// ---- Entries whose arguments are all strings ----------------------------------
//
// One line each: the entry, the core object's operation, and its arguments
// in declared order, each `raw` (ids, local paths) or `body` (must be
// UTF-8). The entry's C signature is checked against the interface's list
// by the header's prototype.

#define OSTRAVANE_CABI_EACH_1(m, a) m a
// Each step applies m to one parenthesized pair and hands the rest to the next smaller step. `m a`
// with a = (space_id, raw) becomes the call m(space_id, raw).
#define OSTRAVANE_CABI_EACH_2(m, a, ...) m a OSTRAVANE_CABI_EACH_1(m, __VA_ARGS__)
#define OSTRAVANE_CABI_EACH_3(m, a, ...) m a OSTRAVANE_CABI_EACH_2(m, __VA_ARGS__)
#define OSTRAVANE_CABI_EACH_4(m, a, ...) m a OSTRAVANE_CABI_EACH_3(m, __VA_ARGS__)
#define OSTRAVANE_CABI_EACH_5(m, a, ...) m a OSTRAVANE_CABI_EACH_4(m, __VA_ARGS__)
// Returns its sixth argument. The caller puts its own pairs in front of the step names, so the
// number of pairs decides which name lands in that place.
#define OSTRAVANE_CABI_EACH_PICK(_1, _2, _3, _4, _5, which, ...) which
// With three pairs, the sixth argument of PICK is OSTRAVANE_CABI_EACH_3; with five it is EACH_5,
// with one EACH_1. Six pairs would select the sixth pair itself, so a longer entry needs an
// EACH_6, one more PICK parameter and one more name in this list.
#define OSTRAVANE_CABI_EACH(m, ...)                                                             \
  OSTRAVANE_CABI_EACH_PICK(__VA_ARGS__, OSTRAVANE_CABI_EACH_5, OSTRAVANE_CABI_EACH_4,           \
                           OSTRAVANE_CABI_EACH_3, OSTRAVANE_CABI_EACH_2, OSTRAVANE_CABI_EACH_1) \
  (m, __VA_ARGS__)
// The leading comma joins each parameter to the `uint64_t ptr` before it. kind plays no part in
// the C signature, since raw and body arguments are both ByteBuffers.
#define OSTRAVANE_CABI_PARAM(name, kind) , ByteBuffer name
// Again a leading comma, this time after the lambda passed to texts(). (space_id, raw) becomes `,
// Text { space_id, "space_id", raw }`, so the name in an error is the parameter's own spelling.
#define OSTRAVANE_CABI_TEXT(name, kind) \
  , Text { name, #name, kind }

// `entry` ends the exported symbol and `operation` names the core's method. They are separate
// because the two can differ: delete is a C++ keyword, so that entry calls delete_node. The lambda
// captures nothing, and args are the strings texts() moves in, passed on in the listed order.
#define OSTRAVANE_CABI_TEXT_ENTRY(entry, operation, ...)                              \
  OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_##entry(        \
      uint64_t ptr OSTRAVANE_CABI_EACH(OSTRAVANE_CABI_PARAM, __VA_ARGS__)) noexcept { \
    return texts(ptr, [](OstravaneCore& core, auto&&... args) {                       \
      return core.operation(std::move(args)...);                                      \
    } OSTRAVANE_CABI_EACH(OSTRAVANE_CABI_TEXT, __VA_ARGS__));                         \
  }

// One name serves as both symbol suffix and core method, so the two must match. The lift only
// returns the start, and the call to the core still waits for the first poll.
#define OSTRAVANE_CABI_PLAIN_ENTRY(entry)                                                     \
  OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_##entry(                \
      uint64_t ptr) noexcept {                                                                \
    return async_entry(ptr, [] { return [](OstravaneCore& core) { return core.entry(); }; }); \
  }

namespace {
// raw and body are ordinary constants looked up where the macro expands, inside the entry. An
// argument named `raw` or `body` in the list below would hide them, which is one reason
// add_comment, with its body parameter, cannot be a line there.
constexpr bool raw = false;
// Sets Text::body, so lift_text uses utf8(). Marking an argument body instead of raw turns bad
// UTF-8 from something passed on into a CALL_ERROR answer.
constexpr bool body = true;
}  // namespace

// Expands to ostravane_ffi_fn_method_ostravanecore_ai_models, which starts core.ai_models(). In
// the text entries further down, the pairs must keep both the order of the C prototype and that of
// the core method: swapping two raw ids would still compile, because every argument is a
// ByteBuffer outside and a string inside.
OSTRAVANE_CABI_PLAIN_ENTRY(ai_models)
OSTRAVANE_CABI_PLAIN_ENTRY(connected_apps)
OSTRAVANE_CABI_PLAIN_ENTRY(devices)
OSTRAVANE_CABI_PLAIN_ENTRY(orgs)
OSTRAVANE_CABI_PLAIN_ENTRY(refresh_spaces)
OSTRAVANE_CABI_PLAIN_ENTRY(resume_uploads)
OSTRAVANE_CABI_PLAIN_ENTRY(retry_failed_uploads)
OSTRAVANE_CABI_PLAIN_ENTRY(space_owners)
OSTRAVANE_CABI_PLAIN_ENTRY(space_plans)

OSTRAVANE_CABI_TEXT_ENTRY(add_member, add_member, (space_id, raw), (email, body), (role, raw))
OSTRAVANE_CABI_TEXT_ENTRY(approve_device_sign_in, approve_device_sign_in, (device_name, body),
                          (platform, body))
OSTRAVANE_CABI_TEXT_ENTRY(cancel_transfer, cancel_transfer, (id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(cancel_upload_for_path, cancel_upload_for_path, (content_path, raw))
OSTRAVANE_CABI_TEXT_ENTRY(compare_versions, compare_versions, (space_id, raw), (a, raw), (b, raw))
OSTRAVANE_CABI_TEXT_ENTRY(create_folder, create_folder, (space_id, raw), (parent_id, raw),
                          (name, body))
OSTRAVANE_CABI_TEXT_ENTRY(create_org, create_org, (name, body))
OSTRAVANE_CABI_TEXT_ENTRY(create_space, create_space, (name, body))
OSTRAVANE_CABI_TEXT_ENTRY(delete, delete_node, (space_id, raw), (node_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(disconnect_app, disconnect_app, (token_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(ensure_item, ensure_item, (space_id, raw), (node_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(fork_changes, fork_changes, (fork_space_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(forks, forks, (space_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(get_run, get_run, (space_id, raw), (run_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(label_version, label_version, (space_id, raw), (version_id, raw),
                          (label, body))
OSTRAVANE_CABI_TEXT_ENTRY(login_desktop_poll, login_desktop_poll, (handle, body))
OSTRAVANE_CABI_TEXT_ENTRY(login_desktop_start, login_desktop_start, (device_name, body))
OSTRAVANE_CABI_TEXT_ENTRY(login_start, login_start, (email, body))
OSTRAVANE_CABI_TEXT_ENTRY(mark_notification_read, mark_notification_read, (id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(members, members, (space_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(offline_estimate, offline_estimate, (space_id, raw), (node_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(pipelines, pipelines, (space_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(preview_status, preview_status, (space_id, raw), (version_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(pull, pull, (space_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(put_rendition, put_rendition, (space_id, raw), (version_id, raw),
                          (kind, raw), (path, raw), (mime, body))
OSTRAVANE_CABI_TEXT_ENTRY(remove_member, remove_member, (space_id, raw), (user_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(rename_org, rename_org, (org_id, raw), (name, body))
OSTRAVANE_CABI_TEXT_ENTRY(rename_space, rename_space, (space_id, raw), (name, body))
OSTRAVANE_CABI_TEXT_ENTRY(rendition_file, rendition_file, (space_id, raw), (version_id, raw),
                          (kind, raw))
OSTRAVANE_CABI_TEXT_ENTRY(restore_version, restore_version, (space_id, raw), (version_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(resume_transfer, resume_transfer, (id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(revoke_agent_token, revoke_agent_token, (id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(revoke_device, revoke_device, (device_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(revoke_share, revoke_share, (space_id, raw), (share_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(set_member_role, set_member_role, (space_id, raw), (user_id, raw),
                          (role, raw))
OSTRAVANE_CABI_TEXT_ENTRY(shelf, shelf, (space_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(shelf_add_file, shelf_add_file, (space_id, raw), (path, raw))
OSTRAVANE_CABI_TEXT_ENTRY(shelf_add_node, shelf_add_node, (space_id, raw), (node_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(shelf_add_text, shelf_add_text, (space_id, raw), (text, body))
OSTRAVANE_CABI_TEXT_ENTRY(shelf_remove, shelf_remove, (space_id, raw), (item_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(sidecars, sidecars, (space_id, raw), (version_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(space_plan, space_plan, (space_id, raw))
OSTRAVANE_CABI_TEXT_ENTRY(versions, versions, (space_id, raw), (node_id, raw))
