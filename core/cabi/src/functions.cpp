// The two free functions: the process's log and the timecode reader.

#include <optional>
#include <string>

#include "export.hpp"
#include "frame.hpp"
#include "ostravane_core/team_texts.hpp"
#include "ostravane_log/log.hpp"

using namespace ostravane_cabi;

// filter_view points into filter_value without copying it, so both are declared outside the if and
// live until start_logging returns. An absent filter is passed on as nullopt, which stays distinct
// from a present but empty one.
OSTRAVANE_FFI_EXPORT ByteBuffer ostravane_ffi_fn_func_start_logging(
    ByteBuffer dir, ByteBuffer name, ByteBuffer filter, CallStatus* out_status) noexcept {
  return frame<ByteBuffer>(out_status, [&] {
    Arg folder(dir);
    Arg file(name);
    Arg directives(filter);
    const auto dir_text = text(folder);
    const auto name_text = text(file);
    auto filter_value = lift<std::optional<std::string>>(directives, "filter");
    std::optional<std::string_view> filter_view;
    if (filter_value) filter_view = *filter_value;
    return lower(ostravane_log::start_logging(dir_text, name_text, filter_view));
  });
}

OSTRAVANE_FFI_EXPORT ByteBuffer
ostravane_ffi_fn_func_parse_timecode(ByteBuffer text_arg, CallStatus* out_status) noexcept {
  // The entry is noexcept, so the work runs inside frame: an exception that got past it would end
  // the process.
  return frame<ByteBuffer>(out_status, [&] {
    Arg input(text_arg);
    return lower(ostravane_core::parse_timecode(text(input)));
  });
}
