/* The C interface between the core library and its host.
 *
 * Both sides include this one file. It declares the three structures that
 * cross the interface, the status and poll codes, the host's callback
 * tables, and one list of every entry point with its C signature. The
 * prototypes (ostravane_ffi_prototypes.h, written out from the list by
 * scripts/generate.sh), the checksums and the host's tables of entries are
 * all made from that list, so the two sides cannot disagree on a signature.
 *
 * Ownership: a buffer passed as an argument belongs to the receiver from the
 * call on; a result buffer or an error buffer belongs to the caller, who
 * frees it with ostravane_ffi_bytebuffer_free. Every call that takes an
 * object handle consumes one reference: clone before each call.
 */
#ifndef OSTRAVANE_FFI_H
#define OSTRAVANE_FFI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes allocated by the core. `len` <= `capacity`; a null `data` goes with
 * zero `capacity` and `len`. An empty buffer handed out by the core has a
 * non-null `data` that points at no storage. */
typedef struct ByteBuffer {
  /* Size of the allocation behind `data`, which can exceed the bytes in use. It travels with the
     buffer because structures cross by value: whoever frees or grows the buffer hands back all
     three fields as received, so a host must not trim `capacity` down to `len`. */
  uint64_t capacity;
  /* Count of meaningful bytes from `data` on. Bytes between `len` and `capacity` are spare room
     and carry no content, so a reader stops at `len`. */
  uint64_t len;
  /* Test `len`, not this pointer, to find out whether there is anything to read: an empty buffer
     may carry a null or a non-null pointer, and neither may be dereferenced. */
  uint8_t* data;
} ByteBuffer;

/* Host bytes lent to ostravane_ffi_bytebuffer_from_bytes for one copy. */
typedef struct ForeignBytes {
  /* Signed and 32 bits wide, unlike the 64-bit lengths in ByteBuffer, so one loan describes at
     most 2,147,483,647 bytes. A host holding a longer block, say 3,000,000,000 bytes, cannot
     express it here and must not let the length wrap when narrowing it. */
  int32_t len;
  /* Stays the host's memory: the pointer is const and no ownership passes, so the host keeps the
     bytes valid until the call returns and releases them itself afterwards. It must never be put
     into a ByteBuffer and given to the core's free function. */
  const uint8_t* data;
} ForeignBytes;

/* Prepared by the caller with code 0 and an all-zero errorBuf; written by
 * the callee only when the call does not succeed. */
typedef struct CallStatus {
  /* Holds one of the CALL_ codes below. Read it before `errorBuf` and before any result, because
     it alone says how the error bytes are to be read. As the callee leaves it untouched on
     success, a status reused without resetting it to 0 would still show the earlier failure. */
  int8_t code;
  /* After a failure this belongs to the caller, who reads it according to `code` and then frees
     it. Zeroing it beforehand means a successful call leaves a null buffer of length 0 and not
     stray stack contents. */
  ByteBuffer errorBuf;
} CallStatus;

/* These numbers are part of the binary interface, so changing one needs both sides rebuilt
   together. The constants are stored in the int8_t `code`, which has a fixed width, whereas the
   size of a C enum type is the compiler's choice. Codes 1 and 2 need different decoders: the first
   is a serialised value, the second plain text with no structure around it. */
enum {
  CALL_SUCCESS = 0,
  CALL_ERROR = 1,            /* errorBuf: the lowered FfiError */
  CALL_UNEXPECTED_ERROR = 2, /* errorBuf: a message, bare UTF-8 */
  CALL_CANCELLED = 3         /* errorBuf: empty */
};

/* Values for the `poll_code` of a ContinuationCallback. READY means the result can be fetched with
   the complete function of the future's family. MAYBE_READY carries no result: since each poll
   gives one callback, the host has to poll again, or it will not be called again for that future. */
enum { FUTURE_POLL_READY = 0, FUTURE_POLL_MAYBE_READY = 1 };

/* Called once per poll of a future, with the data given to that poll. */
typedef void (*ContinuationCallback)(uint64_t callback_data, int8_t poll_code);

/* The host's callback tables, slots in this order. A method slot takes the
 * host handle, the arguments, `out_return` (a one-byte location the host
 * leaves alone, or for `load` the result buffer) and `out_status`. */
typedef struct CallbackTableFfiDelegate {
  /* Drops the host object behind the handle. With neither `out_return` nor `out_status`, the slot
     has no way to report a failure, so the host has to deal with any problem itself. `free` and
     `clone` hold the first two slots in all three tables. */
  void (*free)(uint64_t handle);
  /* Gives back a further handle to the same host object, and that handle needs a `free` of its
     own. The result is a direct return value, unlike in the method slots, which write through
     pointers, and there is no status to signal failure with. */
  uint64_t (*clone)(uint64_t handle);
  /* `space_id` becomes the host's on entry, so the host copies out what it needs and frees the
     buffer with the core's function. Success needs no write to `out_status`, which the core
     prepared. The slot has the same C type as `shelf_changed`, so a compiler will not notice if
     the two are filled the wrong way round. */
  void (*space_changed)(uint64_t handle, ByteBuffer space_id, void* out_return,
                        CallStatus* out_status);
  /* `info` passes to the host from the moment of the call, even when the host then reports an
     error through `out_status`. An early return on failure therefore still has to free it. */
  void (*content_superseded)(uint64_t handle, ByteBuffer info, void* out_return,
                             CallStatus* out_status);
  /* Only `node_id` is a buffer that the host must free; the two counters cross by value. `done`
     comes before `total` and both are uint64_t, so swapping them in a host implementation compiles
     without a complaint and reports nonsense: 10 of 40 would read as 40 of 10. */
  void (*transfer_progress)(uint64_t handle, ByteBuffer node_id, uint64_t done, uint64_t total,
                            void* out_return, CallStatus* out_status);
  /* Takes no buffers, so the host has nothing to release here. Its type is identical to that of
     `spaces_changed` in the next slot, which means that only the order or the field names in an
     initialiser keep the two apart. */
  void (*signed_out)(uint64_t handle, void* out_return, CallStatus* out_status);
  /* Carries no identifier, unlike `space_changed`, whose name differs by a single letter: the host
     learns that something changed but not which space, and has to ask the core, for example
     through the `spaces` operation. */
  void (*spaces_changed)(uint64_t handle, void* out_return, CallStatus* out_status);
  /* Two separate buffers arrive, the space first and the node second, and the host owns and frees
     both. They share one type, so the order is kept by convention alone. */
  void (*presence_changed)(uint64_t handle, ByteBuffer space_id, ByteBuffer node_id,
                           void* out_return, CallStatus* out_status);
  /* Last slot of the table. The core finds a function by its position, so inserting, removing or
     reordering slots changes what every later position means, and a host built with the old layout
     would have the wrong function called. */
  void (*shelf_changed)(uint64_t handle, ByteBuffer space_id, void* out_return,
                        CallStatus* out_status);
} CallbackTableFfiDelegate;

/* The one table with a slot that gives a value back to the core. The core's constructor takes
   `tokens` as a bare uint64_t handle; the handle holds no function pointers, so the core reaches
   the host's code through this table, which is registered separately. */
typedef struct CallbackTableFfiTokenStore {
  /* Same contract as the first slot of the delegate table: one handle released, and no status to
     report with. */
  void (*free)(uint64_t handle);
  /* Each handle returned here is released separately, so the object has to live until the last of
     its handles has been freed. */
  uint64_t (*clone)(uint64_t handle);
  /* The typed `out_return` is written by the host, and the buffer placed there then belongs to the
     core, which frees it as its own memory. The host must therefore build it with
     ostravane_ffi_bytebuffer_alloc or ostravane_ffi_bytebuffer_from_bytes; memory from the host's
     own allocator would reach the wrong deallocator. */
  void (*load)(uint64_t handle, ByteBuffer* out_return, CallStatus* out_status);
  /* `value` is the host's once the call begins: store a copy of its bytes, then free the buffer.
     `out_return` is a void pointer here and stays unwritten, in contrast to `load`, where it is
     the way the result travels. */
  void (*save)(uint64_t handle, ByteBuffer value, void* out_return, CallStatus* out_status);
} CallbackTableFfiTokenStore;

/* Unlike the delegate and the token store, which are given once to the core's constructor, a
   listener handle is passed with each `ai_chat` call. Several listeners can thus share this one
   table, and the `handle` argument is what tells the host which of them an event is for. */
typedef struct CallbackTableFfiChatListener {
  /* Marks the end of the core's use of one listener handle, so per-chat state in the host should
     be kept until this arrives and not be dropped when `ai_chat` merely returns its future. */
  void (*free)(uint64_t handle);
  /* The new handle must lead to the same listener as the old one, or events of one chat would be
     split between two objects. */
  uint64_t (*clone)(uint64_t handle);
  /* Both buffers go to the host, which frees each of them on every event; a chat can deliver many
     events, so a forgotten free grows with the length of the answer. `name` comes before `data`,
     and the compiler cannot tell them apart. */
  void (*on_event)(uint64_t handle, ByteBuffer name, ByteBuffer data, void* out_return,
                   CallStatus* out_status);
} CallbackTableFfiChatListener;

/* ---- The list of entry points ----------------------------------------------
 *
 * Operations that have a checksum: X(suffix, result, (parameters)). The
 * entry point is ostravane_ffi_fn_<suffix>, its checksum function
 * ostravane_ffi_checksum_<suffix>. */

/* The 111 operations of the core object, in slot order: the 97 of its main
 * group, then the 14 of its teamwork group, each group sorted by name.
 *
 *   X(A, name, entry, kind, result, family, parameters)
 *
 * `A` is passed through to X unchanged. `name` is the operation's name on
 * both sides (core/ffi's spelling); `entry` the tail of its entry point
 * ostravane_ffi_fn_method_ostravanecore_<entry>, which differs only for
 * `delete_node`. `kind` is SYNC_THROWS (the entry declares FfiError),
 * SYNC_PLAIN (it never reports an error) or ASYNC (the entry returns a
 * future). `result` is the value the operation gives: none, flag, u32, u64,
 * text, opt(T), list(T) or rec(Record). `family` is the C result type: the
 * synchronous entry's result, or the future functions an asynchronous
 * operation completes through (bytebuffer, u64, u32, i8, void).
 * `parameters` is a sequence of (name, crossing) pairs, in the entry's
 * order after the object handle: `text` crosses as a buffer of its bare
 * bytes, `flag` as an int8_t 0 or 1, `u32` and `u64` as themselves,
 * `listener` as the handle of a host FfiChatListener, and opt(T), list(T)
 * and rec(Record) serialised in a buffer; opt(cancel) is an optional
 * FfiCancel whose buffer carries a fresh handle of the cancel object. */
#define OSTRAVANE_FFI_OPERATIONS(X, A)                                                             \
  X(A, active_now, active_now, SYNC_THROWS, list(FfiActiveFile), bytebuffer, (space_id, text))     \
  X(A, add_member, add_member, ASYNC, rec(FfiMember), bytebuffer,                                  \
    (space_id, text)(email, text)(role, text))                                                     \
  X(A, agent_read_token, agent_read_token, ASYNC, rec(FfiAgentToken), bytebuffer,                  \
    (space_id, opt(text))(ttl_secs, u64))                                                          \
  X(A, ai_chat, ai_chat, ASYNC, none, void,                                                        \
    (model, opt(text))(messages, list(FfiChatMessage))(system, opt(text))(listener, listener)(     \
        cancel, opt(cancel)))                                                                      \
  X(A, ai_models, ai_models, ASYNC, rec(FfiAiModels), bytebuffer, )                                \
  X(A, anchor, anchor, SYNC_THROWS, u64, u64, (space_id, text))                                    \
  X(A, approve_device_sign_in, approve_device_sign_in, ASYNC, text, bytebuffer,                    \
    (device_name, text)(platform, text))                                                           \
  X(A, cache_limit_bytes, cache_limit_bytes, SYNC_THROWS, u64, u64, )                              \
  X(A, cache_usage_bytes, cache_usage_bytes, SYNC_THROWS, u64, u64, )                              \
  X(A, cancel_transfer, cancel_transfer, ASYNC, flag, i8, (id, text))                              \
  X(A, cancel_upload_for_path, cancel_upload_for_path, ASYNC, flag, i8, (content_path, text))      \
  X(A, changes_since, changes_since, SYNC_THROWS, rec(FfiChangeBatch), bytebuffer,                 \
    (space_id, text)(anchor, u64)(presence_anchor, opt(u64)))                                      \
  X(A, compare_versions, compare_versions, ASYNC, rec(FfiVersionCompare), bytebuffer,              \
    (space_id, text)(a, text)(b, text))                                                            \
  X(A, create_file, create_file, ASYNC, rec(FfiNode), bytebuffer,                                  \
    (space_id, text)(parent_id, text)(name, text)(content_path, opt(text)))                        \
  X(A, create_folder, create_folder, ASYNC, rec(FfiNode), bytebuffer,                              \
    (space_id, text)(parent_id, text)(name, text))                                                 \
  X(A, create_link, create_link, ASYNC, rec(FfiShareLink), bytebuffer,                             \
    (space_id, text)(node_id, text)(options, rec(FfiLinkOptions)))                                 \
  X(A, create_org, create_org, ASYNC, rec(FfiOrg), bytebuffer, (name, text))                       \
  X(A, create_review_link, create_review_link, ASYNC, rec(FfiShareLink), bytebuffer,               \
    (space_id, text)(node_id, text)(password, opt(text)))                                          \
  X(A, create_share_link, create_share_link, ASYNC, rec(FfiShareLink), bytebuffer,                 \
    (space_id, text)(node_id, text)(allow_upload, flag)(password, opt(text)))                      \
  X(A, create_space, create_space, ASYNC, rec(FfiSpace), bytebuffer, (name, text))                 \
  X(A, current_user, current_user, SYNC_PLAIN, opt(FfiUser), bytebuffer, )                         \
  X(A, delete_node, delete, ASYNC, none, void, (space_id, text)(node_id, text))                    \
  X(A, devices, devices, ASYNC, list(FfiDevice), bytebuffer, )                                     \
  X(A, enforce_cache_limit, enforce_cache_limit, SYNC_THROWS, u64, u64, )                          \
  X(A, ensure_item, ensure_item, ASYNC, flag, i8, (space_id, text)(node_id, text))                 \
  X(A, fetch_partial, fetch_partial, ASYNC, rec(FfiRange), bytebuffer,                             \
    (node_id, text)(version_id, opt(text))(offset, u64)(length, u64)(alignment, u64)(              \
        dest_path, text)(cancel, opt(cancel)))                                                     \
  X(A, fetch_partial_in_place, fetch_partial_in_place, ASYNC, rec(FfiRange), bytebuffer,           \
    (node_id, text)(version_id, opt(text))(offset, u64)(length, u64)(alignment, u64)(              \
        dest_path, text)(cancel, opt(cancel)))                                                     \
  X(A, index_changes, index_changes, SYNC_THROWS, opt(FfiIndexBatch), bytebuffer,                  \
    (index, text)(limit, u32))                                                                     \
  X(A, index_done, index_done, SYNC_THROWS, none, void,                                            \
    (index, text)(space_id, text)(cursor, text))                                                   \
  X(A, index_reset, index_reset, SYNC_THROWS, none, void, (index, text))                           \
  X(A, item, item, SYNC_THROWS, opt(FfiNode), bytebuffer, (node_id, text))                         \
  X(A, label_version, label_version, ASYNC, rec(FfiVersion), bytebuffer,                           \
    (space_id, text)(version_id, text)(label, text))                                               \
  X(A, list_children, list_children, SYNC_THROWS, list(FfiNode), bytebuffer,                       \
    (space_id, text)(parent_id, text))                                                             \
  X(A, login_desktop_poll, login_desktop_poll, ASYNC, opt(FfiUser), bytebuffer, (handle, text))    \
  X(A, login_desktop_start, login_desktop_start, ASYNC, rec(FfiDesktopLogin), bytebuffer,          \
    (device_name, text))                                                                           \
  X(A, login_start, login_start, ASYNC, none, void, (email, text))                                 \
  X(A, login_verify, login_verify, ASYNC, rec(FfiUser), bytebuffer,                                \
    (email, text)(code, text)(display_name, opt(text))(device_name, text))                         \
  X(A, logout, logout, SYNC_PLAIN, none, void, )                                                   \
  X(A, make_offline, make_offline, ASYNC, rec(FfiOfflineResult), bytebuffer,                       \
    (space_id, text)(node_id, text)(proxies_only, flag)(on, flag))                                 \
  X(A, mark_notification_read, mark_notification_read, ASYNC, none, void, (id, text))              \
  X(A, materialize, materialize, ASYNC, text, bytebuffer,                                          \
    (node_id, text)(version_id, opt(text))(cancel, opt(cancel)))                                   \
  X(A, materialize_for_app, materialize_for_app, ASYNC, text, bytebuffer,                          \
    (node_id, text)(version_id, opt(text))(app_name, opt(text))(cancel, opt(cancel)))              \
  X(A, members, members, ASYNC, list(FfiMember), bytebuffer, (space_id, text))                     \
  X(A, notifications, notifications, ASYNC, list(FfiNotification), bytebuffer,                     \
    (unread_only, flag))                                                                           \
  X(A, offline_estimate, offline_estimate, ASYNC, rec(FfiOfflineEstimate), bytebuffer,             \
    (space_id, text)(node_id, text))                                                               \
  X(A, orgs, orgs, ASYNC, list(FfiOrg), bytebuffer, )                                              \
  X(A, pause_transfer, pause_transfer, SYNC_THROWS, flag, i8, (id, text))                          \
  X(A, prefetch_previews, prefetch_previews, ASYNC, u32, u32,                                      \
    (space_id, text)(node_ids, list(text)))                                                        \
  X(A, presence_anchor, presence_anchor, SYNC_THROWS, u64, u64, )                                  \
  X(A, preview_status, preview_status, ASYNC, rec(FfiPreviewStatus), bytebuffer,                   \
    (space_id, text)(version_id, text))                                                            \
  X(A, preview_stream, preview_stream, ASYNC, opt(FfiPreview), bytebuffer,                         \
    (space_id, text)(node_id, text)(version_id, opt(text)))                                        \
  X(A, prune_staged_uploads, prune_staged_uploads, SYNC_THROWS, u64, u64, (dir, text))             \
  X(A, pull, pull, ASYNC, u64, u64, (space_id, text))                                              \
  X(A, put_rendition, put_rendition, ASYNC, none, void,                                            \
    (space_id, text)(version_id, text)(kind, text)(path, text)(mime, text))                        \
  X(A, recent_activity, recent_activity, ASYNC, list(FfiActivity), bytebuffer, (limit, u32))       \
  X(A, refresh_spaces, refresh_spaces, ASYNC, list(FfiSpace), bytebuffer, )                        \
  X(A, remove_member, remove_member, ASYNC, none, void, (space_id, text)(user_id, text))           \
  X(A, rename_org, rename_org, ASYNC, rec(FfiOrg), bytebuffer, (org_id, text)(name, text))         \
  X(A, rename_space, rename_space, ASYNC, rec(FfiSpace), bytebuffer, (space_id, text)(name, text)) \
  X(A, rendition_file, rendition_file, ASYNC, opt(text), bytebuffer,                               \
    (space_id, text)(version_id, text)(kind, text))                                                \
  X(A, resolve_path, resolve_path, SYNC_THROWS, opt(FfiNode), bytebuffer,                          \
    (space_id, text)(path, text))                                                                  \
  X(A, restore_version, restore_version, ASYNC, rec(FfiVersion), bytebuffer,                       \
    (space_id, text)(version_id, text))                                                            \
  X(A, resume_transfer, resume_transfer, ASYNC, flag, i8, (id, text))                              \
  X(A, resume_uploads, resume_uploads, ASYNC, u32, u32, )                                          \
  X(A, retry_failed_uploads, retry_failed_uploads, ASYNC, u64, u64, )                              \
  X(A, revoke_agent_token, revoke_agent_token, ASYNC, none, void, (id, text))                      \
  X(A, revoke_device, revoke_device, ASYNC, none, void, (device_id, text))                         \
  X(A, revoke_share, revoke_share, ASYNC, none, void, (space_id, text)(share_id, text))            \
  X(A, save_content, save_content, ASYNC, rec(FfiSaveResult), bytebuffer,                          \
    (space_id, text)(node_id, text)(content_path, text)(base_version_id, opt(text)))               \
  X(A, search, search, ASYNC, list(FfiSearchHit), bytebuffer,                                      \
    (query, text)(space_id, opt(text))(kind, opt(text))(limit, u32))                               \
  X(A, search_local, search_local, SYNC_THROWS, list(FfiSearchHit), bytebuffer,                    \
    (query, text)(space_id, opt(text))(kind, opt(text))(limit, u32))                               \
  X(A, send_failure_report, send_failure_report, ASYNC, none, void,                                \
    (report, rec(FfiFailureReport)))                                                               \
  X(A, set_cache_limit, set_cache_limit, SYNC_THROWS, u64, u64, (bytes, opt(u64)))                 \
  X(A, set_member_role, set_member_role, ASYNC, rec(FfiMember), bytebuffer,                        \
    (space_id, text)(user_id, text)(role, text))                                                   \
  X(A, set_pinned, set_pinned, ASYNC, none, void, (node_id, text)(pinned, flag))                   \
  X(A, set_share_presence, set_share_presence, SYNC_THROWS, none, void, (on, flag))                \
  X(A, set_transfer_settings, set_transfer_settings, SYNC_THROWS, none, void,                      \
    (settings, rec(FfiTransferSettings)))                                                          \
  X(A, share_presence, share_presence, SYNC_PLAIN, flag, i8, )                                     \
  X(A, shares, shares, ASYNC, list(FfiShare), bytebuffer, (space_id, text)(node_id, opt(text)))    \
  X(A, shelf, shelf, ASYNC, list(FfiShelfItem), bytebuffer, (space_id, text))                      \
  X(A, shelf_add_file, shelf_add_file, ASYNC, rec(FfiShelfItem), bytebuffer,                       \
    (space_id, text)(path, text))                                                                  \
  X(A, shelf_add_node, shelf_add_node, ASYNC, rec(FfiShelfItem), bytebuffer,                       \
    (space_id, text)(node_id, text))                                                               \
  X(A, shelf_add_text, shelf_add_text, ASYNC, rec(FfiShelfItem), bytebuffer,                       \
    (space_id, text)(text, text))                                                                  \
  X(A, shelf_remove, shelf_remove, ASYNC, none, void, (space_id, text)(item_id, text))             \
  X(A, sidecars, sidecars, ASYNC, list(FfiSidecar), bytebuffer,                                    \
    (space_id, text)(version_id, text))                                                            \
  X(A, space_owners, space_owners, ASYNC, list(FfiSpaceOwner), bytebuffer, )                       \
  X(A, space_plan, space_plan, ASYNC, rec(FfiPlan), bytebuffer, (space_id, text))                  \
  X(A, space_plans, space_plans, ASYNC, list(FfiPlan), bytebuffer, )                               \
  X(A, spaces, spaces, SYNC_THROWS, list(FfiSpace), bytebuffer, )                                  \
  X(A, start_realtime, start_realtime, SYNC_PLAIN, none, void, )                                   \
  X(A, stop_realtime, stop_realtime, SYNC_PLAIN, none, void, )                                     \
  X(A, sync_status, sync_status, SYNC_THROWS, rec(FfiSyncStatus), bytebuffer, )                    \
  X(A, take_stopped_upload, take_stopped_upload, SYNC_PLAIN, opt(FfiStoppedUpload), bytebuffer,    \
    (content_path, text))                                                                          \
  X(A, transfer_settings, transfer_settings, SYNC_PLAIN, rec(FfiTransferSettings), bytebuffer, )   \
  X(A, transfers, transfers, SYNC_THROWS, list(FfiTransfer), bytebuffer, )                         \
  X(A, update_metadata, update_metadata, ASYNC, rec(FfiNode), bytebuffer,                          \
    (space_id, text)(node_id, text)(new_name, opt(text))(new_parent_id, opt(text)))                \
  X(A, upload_state_for_path, upload_state_for_path, SYNC_THROWS, opt(text), bytebuffer,           \
    (content_path, text))                                                                          \
  X(A, versions, versions, ASYNC, list(FfiVersion), bytebuffer, (space_id, text)(node_id, text))   \
  X(A, actions_for, actions_for, ASYNC, list(FfiAction), bytebuffer,                               \
    (space_id, text)(mime, opt(text)))                                                             \
  X(A, add_comment, add_comment, ASYNC, rec(FfiComment), bytebuffer,                               \
    (space_id, text)(node_id, text)(body, text)(at_ms, opt(u64))(parent_id, opt(text)))            \
  X(A, apply_fork, apply_fork, ASYNC, list(FfiForkChange), bytebuffer,                             \
    (fork_space_id, text)(paths, list(text))(force, flag)(dry_run, flag))                          \
  X(A, comments, comments, ASYNC, list(FfiComment), bytebuffer,                                    \
    (space_id, text)(node_id, text)(include_resolved, flag))                                       \
  X(A, connected_apps, connected_apps, ASYNC, list(FfiConnectedApp), bytebuffer, )                 \
  X(A, create_fork, create_fork, ASYNC, rec(FfiFork), bytebuffer,                                  \
    (space_id, text)(name, text)(path, opt(text)))                                                 \
  X(A, disconnect_app, disconnect_app, ASYNC, none, void, (token_id, text))                        \
  X(A, fork_changes, fork_changes, ASYNC, list(FfiForkChange), bytebuffer, (fork_space_id, text))  \
  X(A, forks, forks, ASYNC, list(FfiFork), bytebuffer, (space_id, text))                           \
  X(A, get_run, get_run, ASYNC, rec(FfiRun), bytebuffer, (space_id, text)(run_id, text))           \
  X(A, pipelines, pipelines, ASYNC, list(FfiPipeline), bytebuffer, (space_id, text))               \
  X(A, resolve_comment, resolve_comment, ASYNC, none, void,                                        \
    (space_id, text)(comment_id, text)(resolved, flag))                                            \
  X(A, run_action, run_action, ASYNC, rec(FfiRun), bytebuffer,                                     \
    (space_id, text)(node_id, text)(action, text)(params_json, opt(text)))                         \
  X(A, set_pipeline_active, set_pipeline_active, ASYNC, none, void,                                \
    (space_id, text)(pipeline_id, text)(active, flag))

/* The C type of a parameter and of a result family. */
#define OSTRAVANE_FFI_CTYPE(crossing) OSTRAVANE_FFI_CTYPE_##crossing
/* The bytes have no length prefix of their own because `len` of the buffer already gives the
   length. The crossing word is pasted onto the macro name, so it is a fixed vocabulary: in `(text,
   text)` of `shelf_add_text` the first word is the parameter's name and only the second is looked
   up here. An including file that defines a macro called `text`, `flag`, `opt`, `list` or `rec`
   before the lists are expanded would change these words and break the lookup. */
#define OSTRAVANE_FFI_CTYPE_text ByteBuffer
/* A one-byte integer in place of a C or C++ bool keeps the width and the sign the same for every
   host language. */
#define OSTRAVANE_FFI_CTYPE_flag int8_t
/* Crosses by value, so nothing has to be freed. `limit` of `search` is one example. */
#define OSTRAVANE_FFI_CTYPE_u32 uint32_t
/* Used for plain counts and offsets, such as `offset` and `length` of `fetch_partial`. An optional
   number does not come through here: see the `opt` line below. */
#define OSTRAVANE_FFI_CTYPE_u64 uint64_t
/* A handle and not a buffer, although in C it looks the same as a `u64` count. Only `ai_chat` uses
   it; its parameters come out as ByteBuffer model, ByteBuffer messages, ByteBuffer system,
   uint64_t listener, ByteBuffer cancel. */
#define OSTRAVANE_FFI_CTYPE_listener uint64_t
/* Works as a function-like macro: pasting turns `opt(u64)` into OSTRAVANE_FFI_CTYPE_opt followed
   by `(u64)`, which then expands and discards the inner type. So an optional number is a buffer
   and not a uint64_t: `changes_since` takes `anchor` as uint64_t but `presence_anchor`, an
   opt(u64), as ByteBuffer. The serialised form is what leaves room for "absent", which a bare
   integer could not express. */
#define OSTRAVANE_FFI_CTYPE_opt(T) ByteBuffer
/* The element type vanishes from the C signature. Changing list(text) to list(FfiNode) in a row
   gives the same prototype, so the C compiler will not catch two sides that serialise different
   elements. */
#define OSTRAVANE_FFI_CTYPE_list(T) ByteBuffer
/* The record's name is dropped as well. Adding or reordering fields of a record therefore leaves
   every C signature as it was, and both sides must change their serialisation together. */
#define OSTRAVANE_FFI_CTYPE_rec(T) ByteBuffer
/* Looks up the `family` column, which says how a value is returned, as opposed to `result`, which
   says what it means: a flag comes back as i8, and text, opt, list and rec all come back as
   bytebuffer. A synchronous row naming a family without a line below would leave an undeclared
   name in its prototype and fail to compile. */
#define OSTRAVANE_FFI_FAMILY_CTYPE(family) OSTRAVANE_FFI_FAMILY_CTYPE_##family
/* The caller owns the returned buffer and frees it after decoding. The `result` column then
   decides the decoding, because text is bare bytes while the other kinds are serialised. */
#define OSTRAVANE_FFI_FAMILY_CTYPE_bytebuffer ByteBuffer
/* For results such as `anchor` or `cache_usage_bytes`. The value says nothing about success, since
   any number may be a proper result; the caller looks at the status code first. */
#define OSTRAVANE_FFI_FAMILY_CTYPE_u64 uint64_t
/* The operations of this family, `prefetch_previews` and `resume_uploads`, are asynchronous: their
   entries return a uint64_t future handle, and the 32-bit count comes later from
   ostravane_ffi_future_complete_u32. */
#define OSTRAVANE_FFI_FAMILY_CTYPE_u32 uint32_t
/* Carries flags, for example the answer of `pause_transfer`. The host converts it to its own
   boolean type. */
#define OSTRAVANE_FFI_FAMILY_CTYPE_i8 int8_t
/* Goes with the result `none`, as in `index_reset`. Such a call can still fail, so its status
   needs checking even though there is no value to collect. */
#define OSTRAVANE_FFI_FAMILY_CTYPE_void void

/* A parameter sequence as C parameters, each after a comma. */
#define OSTRAVANE_FFI_CPARAMS(params) OSTRAVANE_FFI_SEQ_END(OSTRAVANE_FFI_CPARAM_A params)
/* Takes the first pair of a sequence and leaves the name of its partner B, which meets the next
   pair's parentheses and expands in turn. Two macros take turns because the preprocessor does not
   expand a macro again inside its own expansion. For `(space_id, text)(anchor, u64)` the steps are
   `, ByteBuffer space_id` and B, then `, uint64_t anchor` and A, where the pairs run out. The
   comma comes first so that the text can follow `uint64_t ptr` directly; an empty sequence adds
   nothing, not even a comma. */
#define OSTRAVANE_FFI_CPARAM_A(name, crossing) \
  , OSTRAVANE_FFI_CTYPE(crossing) name OSTRAVANE_FFI_CPARAM_B
/* The same step for the second, fourth and later even pairs. An odd number of pairs ends with the
   name B left over and an even number, zero included, with A, which is why both names need an
   empty _END macro: one pair gives `, ByteBuffer space_id` followed by B, and the pasted B_END
   disappears. */
#define OSTRAVANE_FFI_CPARAM_B(name, crossing) \
  , OSTRAVANE_FFI_CTYPE(crossing) name OSTRAVANE_FFI_CPARAM_A
#define OSTRAVANE_FFI_CPARAM_A_END
#define OSTRAVANE_FFI_CPARAM_B_END
/* Ends a walk over a sequence: pastes _END onto the macro name it leaves. */
#define OSTRAVANE_FFI_SEQ_END(...) OSTRAVANE_FFI_SEQ_END_(__VA_ARGS__)
/* The extra level is needed because arguments next to ## are not expanded before pasting.
   OSTRAVANE_FFI_SEQ_END lets the walk finish first, and only then is _END joined to the last
   token, the leftover A or B name. Pasting one level earlier would meet the closing parenthesis of
   the last pair, which cannot form a token with _END. The arguments are variadic because the
   finished walk contains commas. */
#define OSTRAVANE_FFI_SEQ_END_(...) __VA_ARGS__##_END

/* The operations as entry points: X(suffix, result, (parameters)). */
#define OSTRAVANE_FFI_SYNC_ROW(X, name, entry, kind, result, family, params) \
  OSTRAVANE_FFI_SYNC_ROW_##kind(X, entry, family, params)
/* Builds one row for the caller's X, which arrives through the `A` column of the operations list.
   For `pause_transfer` it gives X(method_ostravanecore_pause_transfer, int8_t, (uint64_t ptr ,
   ByteBuffer id, CallStatus * out_status)). The parameters stay in parentheses so that their
   commas do not split them into several macro arguments. `ptr` is the object handle, and the call
   uses up one reference to it. */
#define OSTRAVANE_FFI_SYNC_ROW_SYNC_THROWS(X, entry, family, params)  \
  X(method_ostravanecore_##entry, OSTRAVANE_FFI_FAMILY_CTYPE(family), \
    (uint64_t ptr OSTRAVANE_FFI_CPARAMS(params), CallStatus * out_status))
/* An alias without a parameter list; the arguments that follow it are picked up when the result is
   scanned again. Both kinds have the same C signature, so even an operation that declares no
   error, such as `logout`, takes `out_status` and must be given a prepared one. */
#define OSTRAVANE_FFI_SYNC_ROW_SYNC_PLAIN OSTRAVANE_FFI_SYNC_ROW_SYNC_THROWS
/* Expands to nothing, which is how asynchronous rows drop out of the synchronous list. A new value
   in the `kind` column needs a macro in this set and in the OSTRAVANE_FFI_ASYNC_ROW_ set;
   otherwise a pasted name with no definition would be left in the output. */
#define OSTRAVANE_FFI_SYNC_ROW_ASYNC(X, entry, family, params)
/* Passes on neither `family` nor `result`, because every asynchronous entry returns the same C
   type, a future handle. The family still matters to the host, which uses it to choose the poll,
   complete and free functions, but the prototype cannot show it. */
#define OSTRAVANE_FFI_ASYNC_ROW(X, name, entry, kind, result, family, params) \
  OSTRAVANE_FFI_ASYNC_ROW_##kind(X, entry, params)
/* Empty so that each operation lands in exactly one of the two lists: this row already yields an
   entry in the synchronous one, and a second entry here would declare the same function with
   another type. */
#define OSTRAVANE_FFI_ASYNC_ROW_SYNC_THROWS(X, entry, params)
/* Written out separately for the plain kind, with the same effect: rows such as `current_user`
   contribute nothing here. */
#define OSTRAVANE_FFI_ASYNC_ROW_SYNC_PLAIN(X, entry, params)
/* There is no `out_status`, because starting the work reports nothing: errors come out of the
   complete function of the future. `pull` becomes X(method_ostravanecore_pull, uint64_t, (uint64_t
   ptr , ByteBuffer space_id)), and its u64 result is then fetched with
   ostravane_ffi_future_complete_u64. `delete_node` uses its `entry` column and becomes
   method_ostravanecore_delete. */
#define OSTRAVANE_FFI_ASYNC_ROW_ASYNC(X, entry, params) \
  X(method_ostravanecore_##entry, uint64_t, (uint64_t ptr OSTRAVANE_FFI_CPARAMS(params)))

/* The 30 synchronous methods of the core object. */
#define OSTRAVANE_FFI_CORE_SYNC_METHODS(X) OSTRAVANE_FFI_OPERATIONS(OSTRAVANE_FFI_SYNC_ROW, X)

/* The 81 asynchronous methods of the core object: each returns a future handle. */
#define OSTRAVANE_FFI_CORE_ASYNC_METHODS(X) OSTRAVANE_FFI_OPERATIONS(OSTRAVANE_FFI_ASYNC_ROW, X)

/* Entries of the cancel object that `ai_chat`, `materialize`, `materialize_for_app` and the two
   `fetch_partial` operations accept as opt(cancel). Those calls receive a fresh handle in their
   buffer, so the host keeps one of its own to call cancel with later. Each call here consumes a
   reference too: code that asks `is_cancelled` repeatedly clones before every question. This is
   separate from the ostravane_ffi_future_cancel_ functions, which act on a future handle. */
#define OSTRAVANE_FFI_CANCEL_METHODS(X)                                        \
  X(method_fficancel_cancel, void, (uint64_t handle, CallStatus * out_status)) \
  X(method_fficancel_is_cancelled, int8_t, (uint64_t handle, CallStatus * out_status))

/* Each constructor returns a new object handle, which the host eventually gives to the matching
   ostravane_ffi_fn_free_ entry. `server_url` and `data_dir` become the core's even if construction
   fails, and the returned number is a handle only when the status says success. `tokens` comes
   before `delegate`; both are uint64_t, so exchanging them compiles. The callback tables have to
   be registered before this call, since the core may need them as soon as it holds the two
   handles. */
#define OSTRAVANE_FFI_CONSTRUCTORS(X)                                                \
  X(constructor_ostravanecore_new, uint64_t,                                         \
    (ByteBuffer server_url, ByteBuffer data_dir, uint64_t tokens, uint64_t delegate, \
     CallStatus * out_status))                                                       \
  X(constructor_fficancel_new, uint64_t, (CallStatus * out_status))

/* Free functions with no object handle, so there is nothing to clone before calling them. Their
   argument buffers are still given away and their result buffer still has to be freed by the
   caller, just as for the methods. Here `text` is an ordinary parameter name, because these rows
   spell out C types and do not go through the crossing lookup. */
#define OSTRAVANE_FFI_FUNCS(X)                                                     \
  X(func_start_logging, ByteBuffer,                                                \
    (ByteBuffer dir, ByteBuffer name, ByteBuffer filter, CallStatus * out_status)) \
  X(func_parse_timecode, ByteBuffer, (ByteBuffer text, CallStatus * out_status))

/* Calling a callback object that the core holds. */
#define OSTRAVANE_FFI_CALLBACK_METHODS(X)                                                          \
  X(method_ffichatlistener_on_event, void,                                                         \
    (uint64_t handle, ByteBuffer name, ByteBuffer data, CallStatus * out_status))                  \
  X(method_ffidelegate_space_changed, void,                                                        \
    (uint64_t handle, ByteBuffer space_id, CallStatus * out_status))                               \
  X(method_ffidelegate_content_superseded, void,                                                   \
    (uint64_t handle, ByteBuffer info, CallStatus * out_status))                                   \
  X(method_ffidelegate_transfer_progress, void,                                                    \
    (uint64_t handle, ByteBuffer node_id, uint64_t done, uint64_t total, CallStatus * out_status)) \
  X(method_ffidelegate_signed_out, void, (uint64_t handle, CallStatus * out_status))               \
  X(method_ffidelegate_spaces_changed, void, (uint64_t handle, CallStatus * out_status))           \
  X(method_ffidelegate_presence_changed, void,                                                     \
    (uint64_t handle, ByteBuffer space_id, ByteBuffer node_id, CallStatus * out_status))           \
  X(method_ffidelegate_shelf_changed, void,                                                        \
    (uint64_t handle, ByteBuffer space_id, CallStatus * out_status))                               \
  X(method_ffitokenstore_load, ByteBuffer, (uint64_t handle, CallStatus * out_status))             \
  X(method_ffitokenstore_save, void, (uint64_t handle, ByteBuffer value, CallStatus * out_status))

/* Entries without a checksum: X(name, result, (parameters)). */

#define OSTRAVANE_FFI_OBJECT_ENTRIES(X)                                                         \
  X(ostravane_ffi_fn_clone_ostravanecore, uint64_t, (uint64_t handle, CallStatus * out_status)) \
  X(ostravane_ffi_fn_free_ostravanecore, void, (uint64_t handle, CallStatus * out_status))      \
  X(ostravane_ffi_fn_clone_fficancel, uint64_t, (uint64_t handle, CallStatus * out_status))     \
  X(ostravane_ffi_fn_free_fficancel, void, (uint64_t handle, CallStatus * out_status))

/* Clone and free of callback objects the core implements (even handles). */
#define OSTRAVANE_FFI_CALLBACK_OBJECT_ENTRIES(X)                                                  \
  X(ostravane_ffi_fn_clone_ffichatlistener, uint64_t, (uint64_t handle, CallStatus * out_status)) \
  X(ostravane_ffi_fn_free_ffichatlistener, void, (uint64_t handle, CallStatus * out_status))      \
  X(ostravane_ffi_fn_clone_ffidelegate, uint64_t, (uint64_t handle, CallStatus * out_status))     \
  X(ostravane_ffi_fn_free_ffidelegate, void, (uint64_t handle, CallStatus * out_status))          \
  X(ostravane_ffi_fn_clone_ffitokenstore, uint64_t, (uint64_t handle, CallStatus * out_status))   \
  X(ostravane_ffi_fn_free_ffitokenstore, void, (uint64_t handle, CallStatus * out_status))

/* Hands the core the host's function pointers, one call for each kind of callback object. A handle
   passed to the core means nothing until the table for its kind is known, so registration comes
   before the constructor and before the first `ai_chat`. The entries return nothing and take no
   status, so the host gets no report of a bad table; it should fill every slot. */
#define OSTRAVANE_FFI_VTABLE_ENTRIES(X)                          \
  X(ostravane_ffi_fn_init_callback_vtable_ffichatlistener, void, \
    (const CallbackTableFfiChatListener* table))                 \
  X(ostravane_ffi_fn_init_callback_vtable_ffidelegate, void,     \
    (const CallbackTableFfiDelegate* table))                     \
  X(ostravane_ffi_fn_init_callback_vtable_ffitokenstore, void,   \
    (const CallbackTableFfiTokenStore* table))

/* Memory management for ByteBuffer, kept on the core's side so that one allocator does all the
   work. `from_bytes` copies, leaving the host's bytes alone. `free` and `reserve` take the buffer
   over: after `reserve` only the returned structure is valid, as the storage may have moved, and
   freeing the old copy as well would release memory twice. Copies of the structure share one
   allocation, so exactly one of them may be given back. */
#define OSTRAVANE_FFI_BUFFER_ENTRIES(X)                                                   \
  X(ostravane_ffi_bytebuffer_alloc, ByteBuffer, (uint64_t size, CallStatus * out_status)) \
  X(ostravane_ffi_bytebuffer_from_bytes, ByteBuffer,                                      \
    (ForeignBytes bytes, CallStatus * out_status))                                        \
  X(ostravane_ffi_bytebuffer_free, void, (ByteBuffer buffer, CallStatus * out_status))    \
  X(ostravane_ffi_bytebuffer_reserve, ByteBuffer,                                         \
    (ByteBuffer buffer, uint64_t additional, CallStatus * out_status))

/* Lets a host compare the number compiled into the library with its own
   OSTRAVANE_FFI_CONTRACT_VERSION before it relies on anything else; a difference means the two
   were built for different contracts. It takes no status, so the check does not depend on the
   layout of CallStatus. The parameter list is `(void)` because in C an empty pair of parentheses
   has not always meant "no parameters". */
#define OSTRAVANE_FFI_CONTRACT_ENTRIES(X) X(ostravane_ffi_contract_version, uint32_t, (void))

/* Four functions for each of twelve result types. The host polls until the callback says READY,
   calls complete once for the value and the status, then frees the handle; a future given up early
   still has to be freed. The suffix must be the `family` of the operation that returned the
   handle: nothing in a bare uint64_t shows it, so completing a `pull` future with the bytebuffer
   function compiles but is wrong. For bytebuffer, the completed value is one more buffer that the
   caller frees. */
#define OSTRAVANE_FFI_FUTURE_ENTRIES(X)                                                      \
  X(ostravane_ffi_future_poll_u8, void,                                                      \
    (uint64_t handle, ContinuationCallback callback, uint64_t callback_data))                \
  X(ostravane_ffi_future_cancel_u8, void, (uint64_t handle))                                 \
  X(ostravane_ffi_future_complete_u8, uint8_t, (uint64_t handle, CallStatus * out_status))   \
  X(ostravane_ffi_future_free_u8, void, (uint64_t handle))                                   \
  X(ostravane_ffi_future_poll_i8, void,                                                      \
    (uint64_t handle, ContinuationCallback callback, uint64_t callback_data))                \
  X(ostravane_ffi_future_cancel_i8, void, (uint64_t handle))                                 \
  X(ostravane_ffi_future_complete_i8, int8_t, (uint64_t handle, CallStatus * out_status))    \
  X(ostravane_ffi_future_free_i8, void, (uint64_t handle))                                   \
  X(ostravane_ffi_future_poll_u16, void,                                                     \
    (uint64_t handle, ContinuationCallback callback, uint64_t callback_data))                \
  X(ostravane_ffi_future_cancel_u16, void, (uint64_t handle))                                \
  X(ostravane_ffi_future_complete_u16, uint16_t, (uint64_t handle, CallStatus * out_status)) \
  X(ostravane_ffi_future_free_u16, void, (uint64_t handle))                                  \
  X(ostravane_ffi_future_poll_i16, void,                                                     \
    (uint64_t handle, ContinuationCallback callback, uint64_t callback_data))                \
  X(ostravane_ffi_future_cancel_i16, void, (uint64_t handle))                                \
  X(ostravane_ffi_future_complete_i16, int16_t, (uint64_t handle, CallStatus * out_status))  \
  X(ostravane_ffi_future_free_i16, void, (uint64_t handle))                                  \
  X(ostravane_ffi_future_poll_u32, void,                                                     \
    (uint64_t handle, ContinuationCallback callback, uint64_t callback_data))                \
  X(ostravane_ffi_future_cancel_u32, void, (uint64_t handle))                                \
  X(ostravane_ffi_future_complete_u32, uint32_t, (uint64_t handle, CallStatus * out_status)) \
  X(ostravane_ffi_future_free_u32, void, (uint64_t handle))                                  \
  X(ostravane_ffi_future_poll_i32, void,                                                     \
    (uint64_t handle, ContinuationCallback callback, uint64_t callback_data))                \
  X(ostravane_ffi_future_cancel_i32, void, (uint64_t handle))                                \
  X(ostravane_ffi_future_complete_i32, int32_t, (uint64_t handle, CallStatus * out_status))  \
  X(ostravane_ffi_future_free_i32, void, (uint64_t handle))                                  \
  X(ostravane_ffi_future_poll_u64, void,                                                     \
    (uint64_t handle, ContinuationCallback callback, uint64_t callback_data))                \
  X(ostravane_ffi_future_cancel_u64, void, (uint64_t handle))                                \
  X(ostravane_ffi_future_complete_u64, uint64_t, (uint64_t handle, CallStatus * out_status)) \
  X(ostravane_ffi_future_free_u64, void, (uint64_t handle))                                  \
  X(ostravane_ffi_future_poll_i64, void,                                                     \
    (uint64_t handle, ContinuationCallback callback, uint64_t callback_data))                \
  X(ostravane_ffi_future_cancel_i64, void, (uint64_t handle))                                \
  X(ostravane_ffi_future_complete_i64, int64_t, (uint64_t handle, CallStatus * out_status))  \
  X(ostravane_ffi_future_free_i64, void, (uint64_t handle))                                  \
  X(ostravane_ffi_future_poll_f32, void,                                                     \
    (uint64_t handle, ContinuationCallback callback, uint64_t callback_data))                \
  X(ostravane_ffi_future_cancel_f32, void, (uint64_t handle))                                \
  X(ostravane_ffi_future_complete_f32, float, (uint64_t handle, CallStatus * out_status))    \
  X(ostravane_ffi_future_free_f32, void, (uint64_t handle))                                  \
  X(ostravane_ffi_future_poll_f64, void,                                                     \
    (uint64_t handle, ContinuationCallback callback, uint64_t callback_data))                \
  X(ostravane_ffi_future_cancel_f64, void, (uint64_t handle))                                \
  X(ostravane_ffi_future_complete_f64, double, (uint64_t handle, CallStatus * out_status))   \
  X(ostravane_ffi_future_free_f64, void, (uint64_t handle))                                  \
  X(ostravane_ffi_future_poll_bytebuffer, void,                                              \
    (uint64_t handle, ContinuationCallback callback, uint64_t callback_data))                \
  X(ostravane_ffi_future_cancel_bytebuffer, void, (uint64_t handle))                         \
  X(ostravane_ffi_future_complete_bytebuffer, ByteBuffer,                                    \
    (uint64_t handle, CallStatus * out_status))                                              \
  X(ostravane_ffi_future_free_bytebuffer, void, (uint64_t handle))                           \
  X(ostravane_ffi_future_poll_void, void,                                                    \
    (uint64_t handle, ContinuationCallback callback, uint64_t callback_data))                \
  X(ostravane_ffi_future_cancel_void, void, (uint64_t handle))                               \
  X(ostravane_ffi_future_complete_void, void, (uint64_t handle, CallStatus * out_status))    \
  X(ostravane_ffi_future_free_void, void, (uint64_t handle))

/* What the core library exports: the whole list. */
#define OSTRAVANE_FFI_BUILT_CHECKED(X) \
  OSTRAVANE_FFI_CORE_SYNC_METHODS(X)   \
  OSTRAVANE_FFI_CORE_ASYNC_METHODS(X)  \
  OSTRAVANE_FFI_CANCEL_METHODS(X)      \
  OSTRAVANE_FFI_CONSTRUCTORS(X)        \
  OSTRAVANE_FFI_FUNCS(X)               \
  OSTRAVANE_FFI_CALLBACK_METHODS(X)
/* Kept apart from the checked list because the first argument of X differs: here it is the
   complete function name, there only a suffix that still needs ostravane_ffi_fn_ in front. One X
   therefore cannot serve both lists. A new group of entries must be added to one of the two, or it
   will be absent from everything made from them. */
#define OSTRAVANE_FFI_BUILT_UNCHECKED(X)   \
  OSTRAVANE_FFI_OBJECT_ENTRIES(X)          \
  OSTRAVANE_FFI_CALLBACK_OBJECT_ENTRIES(X) \
  OSTRAVANE_FFI_VTABLE_ENTRIES(X)          \
  OSTRAVANE_FFI_BUFFER_ENTRIES(X)          \
  OSTRAVANE_FFI_CONTRACT_ENTRIES(X)        \
  OSTRAVANE_FFI_FUTURE_ENTRIES(X)

/* The contract version both sides are built for. */
#define OSTRAVANE_FFI_CONTRACT_VERSION 31u

/* ---- Prototypes ------------------------------------------------------------ */

/* No entry point lets an exception out: one that escapes ends the process. */
#ifdef __cplusplus
#define OSTRAVANE_FFI_NOEXCEPT noexcept
#else
#define OSTRAVANE_FFI_NOEXCEPT
#endif

/* Every entry point, written out from the lists above by scripts/generate.sh
 * (its --check fails when the file and the lists differ). */
#include "ostravane_ffi_prototypes.h"

#ifdef __cplusplus
}
#endif

#endif /* OSTRAVANE_FFI_H */
