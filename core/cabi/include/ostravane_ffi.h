/* The C interface between the core library and its host.
 *
 * Both sides include this one file. It declares the three structures that
 * cross the interface, the status and poll codes, the host's callback
 * tables, and one list of every entry point with its C signature. The
 * prototypes below, the checksums and the host's tables of entries are all
 * made from that list, so the two sides cannot disagree on a signature.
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
  uint64_t capacity;
  uint64_t len;
  uint8_t* data;
} ByteBuffer;

/* Host bytes lent to ostravane_ffi_bytebuffer_from_bytes for one copy. */
typedef struct ForeignBytes {
  int32_t len;
  const uint8_t* data;
} ForeignBytes;

/* Prepared by the caller with code 0 and an all-zero errorBuf; written by
 * the callee only when the call does not succeed. */
typedef struct CallStatus {
  int8_t code;
  ByteBuffer errorBuf;
} CallStatus;

enum {
  CALL_SUCCESS = 0,
  CALL_ERROR = 1,            /* errorBuf: the lowered FfiError */
  CALL_UNEXPECTED_ERROR = 2, /* errorBuf: a message, bare UTF-8 */
  CALL_CANCELLED = 3         /* errorBuf: empty */
};

enum { FUTURE_POLL_READY = 0, FUTURE_POLL_MAYBE_READY = 1 };

/* Called once per poll of a future, with the data given to that poll. */
typedef void (*ContinuationCallback)(uint64_t callback_data, int8_t poll_code);

/* The host's callback tables, slots in this order. A method slot takes the
 * host handle, the arguments, `out_return` (a one-byte location the host
 * leaves alone, or for `load` the result buffer) and `out_status`. */
typedef struct CallbackTableFfiDelegate {
  void (*free)(uint64_t handle);
  uint64_t (*clone)(uint64_t handle);
  void (*space_changed)(uint64_t handle, ByteBuffer space_id, void* out_return,
                        CallStatus* out_status);
  void (*content_superseded)(uint64_t handle, ByteBuffer info, void* out_return,
                             CallStatus* out_status);
  void (*transfer_progress)(uint64_t handle, ByteBuffer node_id, uint64_t done, uint64_t total,
                            void* out_return, CallStatus* out_status);
  void (*signed_out)(uint64_t handle, void* out_return, CallStatus* out_status);
  void (*spaces_changed)(uint64_t handle, void* out_return, CallStatus* out_status);
  void (*presence_changed)(uint64_t handle, ByteBuffer space_id, ByteBuffer node_id,
                           void* out_return, CallStatus* out_status);
  void (*shelf_changed)(uint64_t handle, ByteBuffer space_id, void* out_return,
                        CallStatus* out_status);
} CallbackTableFfiDelegate;

typedef struct CallbackTableFfiTokenStore {
  void (*free)(uint64_t handle);
  uint64_t (*clone)(uint64_t handle);
  void (*load)(uint64_t handle, ByteBuffer* out_return, CallStatus* out_status);
  void (*save)(uint64_t handle, ByteBuffer value, void* out_return, CallStatus* out_status);
} CallbackTableFfiTokenStore;

typedef struct CallbackTableFfiChatListener {
  void (*free)(uint64_t handle);
  uint64_t (*clone)(uint64_t handle);
  void (*on_event)(uint64_t handle, ByteBuffer name, ByteBuffer data, void* out_return,
                   CallStatus* out_status);
} CallbackTableFfiChatListener;

/* ---- The list of entry points ----------------------------------------------
 *
 * Operations that have a checksum: X(suffix, result, (parameters)). The
 * entry point is ostravane_ffi_fn_<suffix>, its checksum function
 * ostravane_ffi_checksum_<suffix>. */

/* The 30 synchronous methods of the core object. */
#define OSTRAVANE_FFI_CORE_SYNC_METHODS(X)                                                       \
  X(method_ostravanecore_active_now, ByteBuffer,                                                 \
    (uint64_t ptr, ByteBuffer space_id, CallStatus * out_status))                                \
  X(method_ostravanecore_anchor, uint64_t,                                                       \
    (uint64_t ptr, ByteBuffer space_id, CallStatus * out_status))                                \
  X(method_ostravanecore_cache_limit_bytes, uint64_t, (uint64_t ptr, CallStatus * out_status))   \
  X(method_ostravanecore_cache_usage_bytes, uint64_t, (uint64_t ptr, CallStatus * out_status))   \
  X(method_ostravanecore_changes_since, ByteBuffer,                                              \
    (uint64_t ptr, ByteBuffer space_id, uint64_t anchor, ByteBuffer presence_anchor,             \
     CallStatus * out_status))                                                                   \
  X(method_ostravanecore_current_user, ByteBuffer, (uint64_t ptr, CallStatus * out_status))      \
  X(method_ostravanecore_enforce_cache_limit, uint64_t, (uint64_t ptr, CallStatus * out_status)) \
  X(method_ostravanecore_index_changes, ByteBuffer,                                              \
    (uint64_t ptr, ByteBuffer index, uint32_t limit, CallStatus * out_status))                   \
  X(method_ostravanecore_index_done, void,                                                       \
    (uint64_t ptr, ByteBuffer index, ByteBuffer space_id, ByteBuffer cursor,                     \
     CallStatus * out_status))                                                                   \
  X(method_ostravanecore_index_reset, void,                                                      \
    (uint64_t ptr, ByteBuffer index, CallStatus * out_status))                                   \
  X(method_ostravanecore_item, ByteBuffer,                                                       \
    (uint64_t ptr, ByteBuffer node_id, CallStatus * out_status))                                 \
  X(method_ostravanecore_list_children, ByteBuffer,                                              \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer parent_id, CallStatus * out_status))          \
  X(method_ostravanecore_logout, void, (uint64_t ptr, CallStatus * out_status))                  \
  X(method_ostravanecore_pause_transfer, int8_t,                                                 \
    (uint64_t ptr, ByteBuffer id, CallStatus * out_status))                                      \
  X(method_ostravanecore_presence_anchor, uint64_t, (uint64_t ptr, CallStatus * out_status))     \
  X(method_ostravanecore_prune_staged_uploads, uint64_t,                                         \
    (uint64_t ptr, ByteBuffer dir, CallStatus * out_status))                                     \
  X(method_ostravanecore_resolve_path, ByteBuffer,                                               \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer path, CallStatus * out_status))               \
  X(method_ostravanecore_search_local, ByteBuffer,                                               \
    (uint64_t ptr, ByteBuffer query, ByteBuffer space_id, ByteBuffer kind, uint32_t limit,       \
     CallStatus * out_status))                                                                   \
  X(method_ostravanecore_set_cache_limit, uint64_t,                                              \
    (uint64_t ptr, ByteBuffer bytes, CallStatus * out_status))                                   \
  X(method_ostravanecore_set_share_presence, void,                                               \
    (uint64_t ptr, int8_t on, CallStatus * out_status))                                          \
  X(method_ostravanecore_set_transfer_settings, void,                                            \
    (uint64_t ptr, ByteBuffer settings, CallStatus * out_status))                                \
  X(method_ostravanecore_share_presence, int8_t, (uint64_t ptr, CallStatus * out_status))        \
  X(method_ostravanecore_spaces, ByteBuffer, (uint64_t ptr, CallStatus * out_status))            \
  X(method_ostravanecore_start_realtime, void, (uint64_t ptr, CallStatus * out_status))          \
  X(method_ostravanecore_stop_realtime, void, (uint64_t ptr, CallStatus * out_status))           \
  X(method_ostravanecore_sync_status, ByteBuffer, (uint64_t ptr, CallStatus * out_status))       \
  X(method_ostravanecore_take_stopped_upload, ByteBuffer,                                        \
    (uint64_t ptr, ByteBuffer content_path, CallStatus * out_status))                            \
  X(method_ostravanecore_transfer_settings, ByteBuffer, (uint64_t ptr, CallStatus * out_status)) \
  X(method_ostravanecore_transfers, ByteBuffer, (uint64_t ptr, CallStatus * out_status))         \
  X(method_ostravanecore_upload_state_for_path, ByteBuffer,                                      \
    (uint64_t ptr, ByteBuffer content_path, CallStatus * out_status))

/* The asynchronous methods of the core object: each returns a future handle. */
#define OSTRAVANE_FFI_CORE_ASYNC_METHODS(X)                                                        \
  X(method_ostravanecore_actions_for, uint64_t,                                                    \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer mime))                                          \
  X(method_ostravanecore_add_comment, uint64_t,                                                    \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, ByteBuffer body, ByteBuffer at_ms,     \
     ByteBuffer parent_id))                                                                        \
  X(method_ostravanecore_add_member, uint64_t,                                                     \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer email, ByteBuffer role))                        \
  X(method_ostravanecore_agent_read_token, uint64_t,                                               \
    (uint64_t ptr, ByteBuffer space_id, uint64_t ttl_secs))                                        \
  X(method_ostravanecore_ai_chat, uint64_t,                                                        \
    (uint64_t ptr, ByteBuffer model, ByteBuffer messages, ByteBuffer system, uint64_t listener,    \
     ByteBuffer cancel))                                                                           \
  X(method_ostravanecore_ai_models, uint64_t, (uint64_t ptr))                                      \
  X(method_ostravanecore_apply_fork, uint64_t,                                                     \
    (uint64_t ptr, ByteBuffer fork_space_id, ByteBuffer paths, int8_t force, int8_t dry_run))      \
  X(method_ostravanecore_approve_device_sign_in, uint64_t,                                         \
    (uint64_t ptr, ByteBuffer device_name, ByteBuffer platform))                                   \
  X(method_ostravanecore_cancel_transfer, uint64_t, (uint64_t ptr, ByteBuffer id))                 \
  X(method_ostravanecore_cancel_upload_for_path, uint64_t,                                         \
    (uint64_t ptr, ByteBuffer content_path))                                                       \
  X(method_ostravanecore_comments, uint64_t,                                                       \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, int8_t include_resolved))              \
  X(method_ostravanecore_compare_versions, uint64_t,                                               \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer a, ByteBuffer b))                               \
  X(method_ostravanecore_connected_apps, uint64_t, (uint64_t ptr))                                 \
  X(method_ostravanecore_create_file, uint64_t,                                                    \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer parent_id, ByteBuffer name,                     \
     ByteBuffer content_path))                                                                     \
  X(method_ostravanecore_create_folder, uint64_t,                                                  \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer parent_id, ByteBuffer name))                    \
  X(method_ostravanecore_create_fork, uint64_t,                                                    \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer name, ByteBuffer path))                         \
  X(method_ostravanecore_create_link, uint64_t,                                                    \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, ByteBuffer options))                   \
  X(method_ostravanecore_create_org, uint64_t, (uint64_t ptr, ByteBuffer name))                    \
  X(method_ostravanecore_create_review_link, uint64_t,                                             \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, ByteBuffer password))                  \
  X(method_ostravanecore_create_share_link, uint64_t,                                              \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, int8_t allow_upload,                   \
     ByteBuffer password))                                                                         \
  X(method_ostravanecore_create_space, uint64_t, (uint64_t ptr, ByteBuffer name))                  \
  X(method_ostravanecore_delete, uint64_t,                                                         \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id))                                       \
  X(method_ostravanecore_devices, uint64_t, (uint64_t ptr))                                        \
  X(method_ostravanecore_disconnect_app, uint64_t, (uint64_t ptr, ByteBuffer token_id))            \
  X(method_ostravanecore_ensure_item, uint64_t,                                                    \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id))                                       \
  X(method_ostravanecore_fetch_partial, uint64_t,                                                  \
    (uint64_t ptr, ByteBuffer node_id, ByteBuffer version_id, uint64_t offset, uint64_t length,    \
     uint64_t alignment, ByteBuffer dest_path, ByteBuffer cancel))                                 \
  X(method_ostravanecore_fork_changes, uint64_t, (uint64_t ptr, ByteBuffer fork_space_id))         \
  X(method_ostravanecore_forks, uint64_t, (uint64_t ptr, ByteBuffer space_id))                     \
  X(method_ostravanecore_get_run, uint64_t,                                                        \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer run_id))                                        \
  X(method_ostravanecore_label_version, uint64_t,                                                  \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer version_id, ByteBuffer label))                  \
  X(method_ostravanecore_login_desktop_poll, uint64_t, (uint64_t ptr, ByteBuffer handle))          \
  X(method_ostravanecore_login_desktop_start, uint64_t, (uint64_t ptr, ByteBuffer device_name))    \
  X(method_ostravanecore_login_start, uint64_t, (uint64_t ptr, ByteBuffer email))                  \
  X(method_ostravanecore_login_verify, uint64_t,                                                   \
    (uint64_t ptr, ByteBuffer email, ByteBuffer code, ByteBuffer display_name,                     \
     ByteBuffer device_name))                                                                      \
  X(method_ostravanecore_make_offline, uint64_t,                                                   \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, int8_t proxies_only, int8_t on))       \
  X(method_ostravanecore_mark_notification_read, uint64_t, (uint64_t ptr, ByteBuffer id))          \
  X(method_ostravanecore_materialize, uint64_t,                                                    \
    (uint64_t ptr, ByteBuffer node_id, ByteBuffer version_id, ByteBuffer cancel))                  \
  X(method_ostravanecore_materialize_for_app, uint64_t,                                            \
    (uint64_t ptr, ByteBuffer node_id, ByteBuffer version_id, ByteBuffer app_name,                 \
     ByteBuffer cancel))                                                                           \
  X(method_ostravanecore_members, uint64_t, (uint64_t ptr, ByteBuffer space_id))                   \
  X(method_ostravanecore_notifications, uint64_t, (uint64_t ptr, int8_t unread_only))              \
  X(method_ostravanecore_offline_estimate, uint64_t,                                               \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id))                                       \
  X(method_ostravanecore_orgs, uint64_t, (uint64_t ptr))                                           \
  X(method_ostravanecore_pipelines, uint64_t, (uint64_t ptr, ByteBuffer space_id))                 \
  X(method_ostravanecore_prefetch_previews, uint64_t,                                              \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_ids))                                      \
  X(method_ostravanecore_preview_status, uint64_t,                                                 \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer version_id))                                    \
  X(method_ostravanecore_preview_stream, uint64_t,                                                 \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, ByteBuffer version_id))                \
  X(method_ostravanecore_pull, uint64_t, (uint64_t ptr, ByteBuffer space_id))                      \
  X(method_ostravanecore_put_rendition, uint64_t,                                                  \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer version_id, ByteBuffer kind, ByteBuffer path,   \
     ByteBuffer mime))                                                                             \
  X(method_ostravanecore_recent_activity, uint64_t, (uint64_t ptr, uint32_t limit))                \
  X(method_ostravanecore_refresh_spaces, uint64_t, (uint64_t ptr))                                 \
  X(method_ostravanecore_remove_member, uint64_t,                                                  \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer user_id))                                       \
  X(method_ostravanecore_rename_org, uint64_t, (uint64_t ptr, ByteBuffer org_id, ByteBuffer name)) \
  X(method_ostravanecore_rename_space, uint64_t,                                                   \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer name))                                          \
  X(method_ostravanecore_rendition_file, uint64_t,                                                 \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer version_id, ByteBuffer kind))                   \
  X(method_ostravanecore_resolve_comment, uint64_t,                                                \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer comment_id, int8_t resolved))                   \
  X(method_ostravanecore_restore_version, uint64_t,                                                \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer version_id))                                    \
  X(method_ostravanecore_resume_transfer, uint64_t, (uint64_t ptr, ByteBuffer id))                 \
  X(method_ostravanecore_resume_uploads, uint64_t, (uint64_t ptr))                                 \
  X(method_ostravanecore_retry_failed_uploads, uint64_t, (uint64_t ptr))                           \
  X(method_ostravanecore_revoke_agent_token, uint64_t, (uint64_t ptr, ByteBuffer id))              \
  X(method_ostravanecore_revoke_device, uint64_t, (uint64_t ptr, ByteBuffer device_id))            \
  X(method_ostravanecore_revoke_share, uint64_t,                                                   \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer share_id))                                      \
  X(method_ostravanecore_run_action, uint64_t,                                                     \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, ByteBuffer action,                     \
     ByteBuffer params_json))                                                                      \
  X(method_ostravanecore_save_content, uint64_t,                                                   \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, ByteBuffer content_path,               \
     ByteBuffer base_version_id))                                                                  \
  X(method_ostravanecore_search, uint64_t,                                                         \
    (uint64_t ptr, ByteBuffer query, ByteBuffer space_id, ByteBuffer kind, uint32_t limit))        \
  X(method_ostravanecore_send_failure_report, uint64_t, (uint64_t ptr, ByteBuffer report))         \
  X(method_ostravanecore_set_member_role, uint64_t,                                                \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer user_id, ByteBuffer role))                      \
  X(method_ostravanecore_set_pinned, uint64_t, (uint64_t ptr, ByteBuffer node_id, int8_t pinned))  \
  X(method_ostravanecore_set_pipeline_active, uint64_t,                                            \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer pipeline_id, int8_t active))                    \
  X(method_ostravanecore_shares, uint64_t,                                                         \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id))                                       \
  X(method_ostravanecore_shelf, uint64_t, (uint64_t ptr, ByteBuffer space_id))                     \
  X(method_ostravanecore_shelf_add_file, uint64_t,                                                 \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer path))                                          \
  X(method_ostravanecore_shelf_add_node, uint64_t,                                                 \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id))                                       \
  X(method_ostravanecore_shelf_add_text, uint64_t,                                                 \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer text))                                          \
  X(method_ostravanecore_shelf_remove, uint64_t,                                                   \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer item_id))                                       \
  X(method_ostravanecore_sidecars, uint64_t,                                                       \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer version_id))                                    \
  X(method_ostravanecore_space_owners, uint64_t, (uint64_t ptr))                                   \
  X(method_ostravanecore_space_plan, uint64_t, (uint64_t ptr, ByteBuffer space_id))                \
  X(method_ostravanecore_space_plans, uint64_t, (uint64_t ptr))                                    \
  X(method_ostravanecore_update_metadata, uint64_t,                                                \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id, ByteBuffer new_name,                   \
     ByteBuffer new_parent_id))                                                                    \
  X(method_ostravanecore_versions, uint64_t,                                                       \
    (uint64_t ptr, ByteBuffer space_id, ByteBuffer node_id))

#define OSTRAVANE_FFI_CANCEL_METHODS(X)                                        \
  X(method_fficancel_cancel, void, (uint64_t handle, CallStatus * out_status)) \
  X(method_fficancel_is_cancelled, int8_t, (uint64_t handle, CallStatus * out_status))

#define OSTRAVANE_FFI_CONSTRUCTORS(X)                                                \
  X(constructor_ostravanecore_new, uint64_t,                                         \
    (ByteBuffer server_url, ByteBuffer data_dir, uint64_t tokens, uint64_t delegate, \
     CallStatus * out_status))                                                       \
  X(constructor_fficancel_new, uint64_t, (CallStatus * out_status))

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

#define OSTRAVANE_FFI_VTABLE_ENTRIES(X)                          \
  X(ostravane_ffi_fn_init_callback_vtable_ffichatlistener, void, \
    (const CallbackTableFfiChatListener* table))                 \
  X(ostravane_ffi_fn_init_callback_vtable_ffidelegate, void,     \
    (const CallbackTableFfiDelegate* table))                     \
  X(ostravane_ffi_fn_init_callback_vtable_ffitokenstore, void,   \
    (const CallbackTableFfiTokenStore* table))

#define OSTRAVANE_FFI_BUFFER_ENTRIES(X)                                                   \
  X(ostravane_ffi_bytebuffer_alloc, ByteBuffer, (uint64_t size, CallStatus * out_status)) \
  X(ostravane_ffi_bytebuffer_from_bytes, ByteBuffer,                                      \
    (ForeignBytes bytes, CallStatus * out_status))                                        \
  X(ostravane_ffi_bytebuffer_free, void, (ByteBuffer buffer, CallStatus * out_status))    \
  X(ostravane_ffi_bytebuffer_reserve, ByteBuffer,                                         \
    (ByteBuffer buffer, uint64_t additional, CallStatus * out_status))

#define OSTRAVANE_FFI_CONTRACT_ENTRIES(X) X(ostravane_ffi_contract_version, uint32_t, (void))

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
#define OSTRAVANE_FFI_BUILT_UNCHECKED(X)   \
  OSTRAVANE_FFI_OBJECT_ENTRIES(X)          \
  OSTRAVANE_FFI_CALLBACK_OBJECT_ENTRIES(X) \
  OSTRAVANE_FFI_VTABLE_ENTRIES(X)          \
  OSTRAVANE_FFI_BUFFER_ENTRIES(X)          \
  OSTRAVANE_FFI_CONTRACT_ENTRIES(X)        \
  OSTRAVANE_FFI_FUTURE_ENTRIES(X)

/* The contract version both sides are built for. */
#define OSTRAVANE_FFI_CONTRACT_VERSION 30u

/* ---- Prototypes ------------------------------------------------------------ */

/* No entry point lets an exception out: one that escapes ends the process. */
#ifdef __cplusplus
#define OSTRAVANE_FFI_NOEXCEPT noexcept
#else
#define OSTRAVANE_FFI_NOEXCEPT
#endif

#define OSTRAVANE_FFI_DECLARE_CHECKED(suffix, result, params)     \
  result ostravane_ffi_fn_##suffix params OSTRAVANE_FFI_NOEXCEPT; \
  uint16_t ostravane_ffi_checksum_##suffix(void) OSTRAVANE_FFI_NOEXCEPT;
#define OSTRAVANE_FFI_DECLARE(name, result, params) result name params OSTRAVANE_FFI_NOEXCEPT;

OSTRAVANE_FFI_CORE_SYNC_METHODS(OSTRAVANE_FFI_DECLARE_CHECKED)
OSTRAVANE_FFI_CORE_ASYNC_METHODS(OSTRAVANE_FFI_DECLARE_CHECKED)
OSTRAVANE_FFI_CANCEL_METHODS(OSTRAVANE_FFI_DECLARE_CHECKED)
OSTRAVANE_FFI_CONSTRUCTORS(OSTRAVANE_FFI_DECLARE_CHECKED)
OSTRAVANE_FFI_FUNCS(OSTRAVANE_FFI_DECLARE_CHECKED)
OSTRAVANE_FFI_CALLBACK_METHODS(OSTRAVANE_FFI_DECLARE_CHECKED)
OSTRAVANE_FFI_OBJECT_ENTRIES(OSTRAVANE_FFI_DECLARE)
OSTRAVANE_FFI_CALLBACK_OBJECT_ENTRIES(OSTRAVANE_FFI_DECLARE)
OSTRAVANE_FFI_VTABLE_ENTRIES(OSTRAVANE_FFI_DECLARE)
OSTRAVANE_FFI_BUFFER_ENTRIES(OSTRAVANE_FFI_DECLARE)
OSTRAVANE_FFI_CONTRACT_ENTRIES(OSTRAVANE_FFI_DECLARE)
OSTRAVANE_FFI_FUTURE_ENTRIES(OSTRAVANE_FFI_DECLARE)

#ifdef __cplusplus
}
#endif

#endif /* OSTRAVANE_FFI_H */
