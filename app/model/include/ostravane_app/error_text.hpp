#pragma once
// The two texts of a failed core call.

#include <string>

#include "ostravane_bindings/errors.hpp"

namespace ostravane_app {

// What the user reads: the core error's message ("You're signed out." when
// nobody is signed in), or the interface error's own description.
std::string error_message(const ostravane_bindings::CallError& error);

// The error's full description, as the command-line tool prints it:
// `FfiError.Network(message: "offline")`, `FfiError.NotSignedIn` alone, or
// the interface error's own description.
std::string error_description(const ostravane_bindings::CallError& error);

}  // namespace ostravane_app
