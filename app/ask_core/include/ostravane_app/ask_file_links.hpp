#pragma once
// The person's files an answer links to: Markdown links whose target is a
// node link, "ostravane://node/<space id>/<node id>", and the path and
// location a file card shows. The functions are AskFileRef's
// (ask_records.hpp):
//
// - `AskFileRef::link_pattern()`: the one link pattern (PCRE2), compiled
//   once; safe to read from any thread.
// - `AskFileRef::refs(text)`: one reference per linked file, in the order
//   of its first link, whose label (backslashes removed) and target win.
// - `AskFileRef::node_link(target)`: the space and node ids of a node link
//   (strict URL parse; scheme "ostravane", host "node", exactly two path
//   parts; a query or fragment is allowed and stays in `url`).
// - `path()`: the label after its first separator (" › ", else " > ", else
//   "›"), or the whole label, trimmed, without "/" at either end.
// - `location()`: the label's space name (before the separator) and the
//   path's folders, joined with " › ".
//
// Pure functions; the chat window calls them on the main thread.

#include <QRegularExpression>

#include "ostravane_app/ask_records.hpp"
