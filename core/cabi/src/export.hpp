#pragma once
// The interface's entry points are the only symbols the core library
// exports; the library is built with hidden visibility and a version script.

#define OSTRAVANE_FFI_EXPORT extern "C" __attribute__((visibility("default")))
