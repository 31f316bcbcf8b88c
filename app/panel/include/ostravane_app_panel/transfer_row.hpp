#pragma once
// The rules of the one-line transfer row (the settings window's transfer
// list): its icon and tint by state and direction, when its progress bar
// shows and whether it offers to show the file. TransferRow.qml draws a
// row from transfer_row().

#include <QVariantMap>
#include <string_view>

#include "ostravane_ffi/records.hpp"

namespace ostravane_app::transfer_row {

// "checkmark.circle.fill" (done), "exclamationmark.circle.fill" (failed),
// "pause.circle" (paused), else "arrow.up.circle" or "arrow.down.circle".
std::string_view icon(const ostravane_ffi::FfiTransfer& transfer);
// "green" (done), "red" (failed), "orange" (paused, retrying), else "accent".
std::string_view tint(const ostravane_ffi::FfiTransfer& transfer);
// While it moves or waits (active, paused, retrying) with a known total.
bool shows_progress(const ostravane_ffi::FfiTransfer& transfer);
// Only a transfer whose file is known can be shown.
bool can_reveal(const ostravane_ffi::FfiTransfer& transfer);

// What the row shows: id, spaceId, nodeId, name, icon, tint, done
// (Boolean: the state is "done"), showsProgress, progressDone,
// progressTotal, detail, failed, canReveal, revealTooltip.
QVariantMap row(const ostravane_ffi::FfiTransfer& transfer);

}  // namespace ostravane_app::transfer_row
