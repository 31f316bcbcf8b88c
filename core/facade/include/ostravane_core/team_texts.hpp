#pragma once
// The texts of teamwork records, ready to show, and the small rules behind
// them: a pipeline's trigger line, a connected application's permissions in
// words, fork and fork-change records, whether an action takes a media
// type, comment threads as one flat list with their moment labels, a run's
// status line, and the time-code reader the host calls without a core
// object. All of them are pure functions of their arguments.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_ffi/records.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/model/automation.hpp"
#include "ostravane_types/model/comment.hpp"
#include "ostravane_types/model/fork.hpp"
#include "ostravane_types/model/space.hpp"

namespace ostravane_core {

// Which new files a pipeline runs on: "Videos matching /Ep01/**", "Files
// anywhere", "application/pdf files matching *.pdf", "video files".
std::string applies_to(std::string_view path_glob, std::string_view mime_prefix);

// "65", "1:05" or "1:02:05" (white space around the text and each part
// allowed; the last part may have a fraction) as milliseconds, rounded to
// the nearest, halves away from zero. A part is digits with an optional
// fraction, read in integers (exactly: "4.0005" is 4001 ms). None for
// anything else: more than three parts, a part that is not so (a sign other
// than a leading "+", an exponent, "inf", "nan", hex), a fraction where a
// whole number belongs, minutes or seconds of 60 or more, and values beyond
// 64 bits.
std::optional<std::uint64_t> parse_timecode(std::string_view text);

// What a connected application may do, in words: "Read and change files,
// comment, 2 more"; "Nothing yet" for nothing. A scope narrowed with
// ":" and more ("files:write:spc_...") counts for its scope.
std::string scopes_in_words(const std::vector<std::string>& scopes);

// The fork's record: its own space, its name, the origin's folder it copies
// ("/" without fork information) and its creation time.
ostravane_ffi::FfiFork fork(const ostravane_types::model::Space& space);

// A fork change as people read it, with the outcome of applying it (none
// before applying).
ostravane_ffi::FfiForkChange change(const ostravane_types::model::ForkChange& change,
                                    std::optional<std::string> result = std::nullopt,
                                    std::optional<std::string> error = std::nullopt);

// Whether an action with these accepted media-type prefixes takes a file of
// `mime`: an empty list takes everything; otherwise a file without a type
// is not taken, and one whose type begins with a listed prefix (bytes
// compared, case matters) is.
bool accepts(const std::vector<std::string>& accepted, const std::optional<std::string>& mime);

// "1:05" under an hour, "1:02:05" from an hour on; below a second dropped.
std::string at_label(std::uint64_t ms);

// One comment without its replies.
ostravane_ffi::FfiComment comment_record(const ostravane_types::model::Comment& comment);

// Appends the comment and then each of its replies, depth first in the
// service's order (a reply's own replies before the next reply). Walks with
// a stack of its own: a thread of any depth leaves the call stack alone.
void flatten(const ostravane_types::model::Comment& comment,
             std::vector<ostravane_ffi::FfiComment>& out);

// The threads of an answer (`list`: an {"items": [...]} list; otherwise one
// comment) flattened as `flatten` does. Threads deeper than the record
// reader's nesting budget are read too: the text is parsed without a depth
// limit and each comment is read on its own, its replies walked with a
// stack. The network kind "error decoding response body" when the text is
// not such an answer.
ostravane_types::Result<std::vector<ostravane_ffi::FfiComment>> flatten_answer(
    std::string_view text, bool list);

// The run as people read it: `finished` and `status` from its state.
ostravane_ffi::FfiRun run_record(const ostravane_types::model::Run& run);

// The name a file dropped on the shelf takes in the Shelf folder: the name
// itself when `taken` says it is free, else "stem 2.ext", "stem 3.ext" and
// so on (the extension from the last dot, unless that dot leads the name:
// "archive.tar 2.gz", ".env 2"). A lookup that fails fails the choice: a
// name counted free by mistake would be uploaded over a teammate's file.
ostravane_types::Result<std::string> free_name(
    const std::string& name,
    const std::function<ostravane_types::Result<bool>(const std::string&)>& taken);

// Whether the text is empty or only white space (Unicode's White_Space
// characters; text that is not UTF-8 is not white space).
bool blank(std::string_view text);

}  // namespace ostravane_core
