#!/usr/bin/env python3
"""Writes the declarations that the C interface's lists spell only as macros.

The lists in core/cabi/include/ostravane_ffi.h stay the one source: the
operations of the core object (OSTRAVANE_FFI_OPERATIONS) and the other
entry points (OSTRAVANE_FFI_BUILT_CHECKED, OSTRAVANE_FFI_BUILT_UNCHECKED).
From them this writes, formatted with .clang-format:

  core/cabi/include/ostravane_ffi_prototypes.h
      every entry point's C prototype, an operation's with one line of
      comment (its name, typed parameters, result and how it completes);
  bindings/api/include/ostravane_bindings/core_api_operations.hpp
      the class CoreApi, one pure virtual method per operation.

Usage: generate_declarations.py OUT_DIR writes both under OUT_DIR (the tree's
root for scripts/generate.sh, a temporary folder for its --check).
"""

import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = "core/cabi/include/ostravane_ffi.h"
PROTOTYPES = "core/cabi/include/ostravane_ffi_prototypes.h"
CORE_API = "bindings/api/include/ostravane_bindings/core_api_operations.hpp"


class ListError(Exception):
    pass


def macro_bodies(text):
    """Every function-like #define of the header: name -> body (one line,
    comments removed)."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = text.replace("\\\n", " ")
    bodies = {}
    for line in text.splitlines():
        m = re.match(r"\s*#\s*define\s+(\w+)\(([^)]*)\)\s*(.*)$", line)
        if m:
            bodies[m.group(1)] = m.group(3).strip()
    return bodies


def split_top(text, sep=","):
    """Splits at `sep` outside parentheses."""
    parts, depth, cur = [], 0, []
    for ch in text:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
            if depth < 0:
                raise ListError("unbalanced ')' in: " + text)
        if ch == sep and depth == 0:
            parts.append("".join(cur).strip())
            cur = []
        else:
            cur.append(ch)
    if depth != 0:
        raise ListError("unbalanced '(' in: " + text)
    parts.append("".join(cur).strip())
    return parts


def groups(text):
    """The parenthesised groups of a sequence such as `(a, b)(c, d)`, or of a
    body of calls such as `X(...) X(...)`: (word before the group, inside)."""
    out, i = [], 0
    while i < len(text):
        m = re.compile(r"\s*(\w*)\s*\(").match(text, i)
        if not m:
            if text[i:].strip():
                raise ListError("unexpected text: " + text[i:].strip()[:60])
            break
        depth, j = 1, m.end()
        while depth:
            if j >= len(text):
                raise ListError("unbalanced '(' in: " + text[i:][:60])
            depth += {"(": 1, ")": -1}.get(text[j], 0)
            j += 1
        out.append((m.group(1), text[m.end() : j - 1]))
        i = j
    return out


def rows(body, arity):
    result = []
    for word, inside in groups(body):
        if word != "X":
            raise ListError("a row that is not X(...): " + word)
        args = split_top(inside)
        if len(args) != arity:
            raise ListError("a row with %d fields, not %d: X(%s)" % (len(args), arity, inside))
        result.append(args)
    return result


KINDS = ("SYNC_THROWS", "SYNC_PLAIN", "ASYNC")
FAMILIES = {"bytebuffer": "ByteBuffer", "u64": "uint64_t", "u32": "uint32_t", "i8": "int8_t",
            "void": "void"}
SCALARS_C = {"text": "ByteBuffer", "flag": "int8_t", "u32": "uint32_t", "u64": "uint64_t",
             "listener": "uint64_t"}
WRAPPERS = ("opt", "list", "rec")


def wrapped(crossing):
    m = re.fullmatch(r"(opt|list|rec)\((\w+)\)", crossing)
    return (m.group(1), m.group(2)) if m else (None, None)


def c_type(crossing):
    if crossing in SCALARS_C:
        return SCALARS_C[crossing]
    if wrapped(crossing)[0]:
        return "ByteBuffer"
    raise ListError("unknown crossing: " + crossing)


class Operation:
    def __init__(self, fields):
        _, self.name, self.entry, self.kind, self.result, self.family, params = fields
        if self.kind not in KINDS:
            raise ListError("%s: unknown kind %s" % (self.name, self.kind))
        if self.family not in FAMILIES:
            raise ListError("%s: unknown family %s" % (self.name, self.family))
        self.params = []
        for word, inside in groups(params):
            if word:
                raise ListError("%s: a parameter that is not (name, crossing)" % self.name)
            pair = split_top(inside)
            if len(pair) != 2:
                raise ListError("%s: a parameter that is not (name, crossing): (%s)" % (
                    self.name, inside))
            c_type(pair[1])
            self.params.append(tuple(pair))

    @property
    def suffix(self):
        return "method_ostravanecore_" + self.entry


# ---- The C prototypes -------------------------------------------------------

def operation_prototype(op):
    params = ["uint64_t ptr"] + ["%s %s" % (c_type(x), n) for n, x in op.params]
    typed = ", ".join("%s %s" % (n, x) for n, x in op.params)
    if op.kind == "ASYNC":
        how = "a future of %s" % op.family
        result = "uint64_t"
    else:
        params.append("CallStatus* out_status")
        how = "may fail" if op.kind == "SYNC_THROWS" else "never fails"
        result = FAMILIES[op.family]
    lines = ["/* %s(%s) -> %s; %s. */" % (op.name, typed, op.result, how),
             "%s ostravane_ffi_fn_%s(%s) OSTRAVANE_FFI_NOEXCEPT;" % (
                 result, op.suffix, ", ".join(params))]
    lines.append("uint16_t ostravane_ffi_checksum_%s(void) OSTRAVANE_FFI_NOEXCEPT;" % op.suffix)
    return "\n".join(lines)


# What each list of the header holds, as the header's own comments say it.
LIST_TITLES = {
    "OSTRAVANE_FFI_CORE_SYNC_METHODS": "The synchronous methods of the core object.",
    "OSTRAVANE_FFI_CORE_ASYNC_METHODS":
        "The asynchronous methods of the core object: each returns a future handle.",
    "OSTRAVANE_FFI_CANCEL_METHODS": "The methods of FfiCancel.",
    "OSTRAVANE_FFI_CONSTRUCTORS": "The constructors.",
    "OSTRAVANE_FFI_FUNCS": "The free functions.",
    "OSTRAVANE_FFI_CALLBACK_METHODS": "Calling a callback object that the core holds.",
    "OSTRAVANE_FFI_OBJECT_ENTRIES": "Clone and free of the core's objects.",
    "OSTRAVANE_FFI_CALLBACK_OBJECT_ENTRIES":
        "Clone and free of callback objects the core implements (even handles).",
    "OSTRAVANE_FFI_VTABLE_ENTRIES": "Registering the host's callback tables.",
    "OSTRAVANE_FFI_BUFFER_ENTRIES": "Buffers.",
    "OSTRAVANE_FFI_CONTRACT_ENTRIES": "The contract version.",
    "OSTRAVANE_FFI_FUTURE_ENTRIES": "The future functions, per result family.",
}


def list_names(bodies, built):
    names = re.findall(r"(\w+)\s*\(\s*X\s*\)", bodies[built])
    if not names:
        raise ListError(built + " names no list")
    return names


def prototypes(bodies, operations):
    out = []
    for built, checked in (("OSTRAVANE_FFI_BUILT_CHECKED", True),
                           ("OSTRAVANE_FFI_BUILT_UNCHECKED", False)):
        for name in list_names(bodies, built):
            if name not in bodies:
                raise ListError("no list " + name)
            title = LIST_TITLES.get(name, name + ".")
            if name == "OSTRAVANE_FFI_CORE_SYNC_METHODS":
                chosen = [op for op in operations if op.kind != "ASYNC"]
                out.append("/* %s (%d) */" % (title[:-1], len(chosen)))
                out += [operation_prototype(op) for op in chosen]
                continue
            if name == "OSTRAVANE_FFI_CORE_ASYNC_METHODS":
                chosen = [op for op in operations if op.kind == "ASYNC"]
                out.append("/* %s (%d) */" % (title[:-1], len(chosen)))
                out += [operation_prototype(op) for op in chosen]
                continue
            out.append("/* %s */" % title)
            plain = []
            for entry, result, params in rows(bodies[name], 3):
                if not (params.startswith("(") and params.endswith(")")):
                    raise ListError("%s: parameters not in parentheses: %s" % (entry, params))
                params = re.sub(r"\s*\*\s*", "* ", params[1:-1]).strip()
                if checked:
                    out.append("%s ostravane_ffi_fn_%s(%s) OSTRAVANE_FFI_NOEXCEPT;\n"
                               "uint16_t ostravane_ffi_checksum_%s(void) OSTRAVANE_FFI_NOEXCEPT;" % (
                                   result, entry, params, entry))
                else:
                    plain.append("%s %s(%s) OSTRAVANE_FFI_NOEXCEPT;" % (result, entry, params))
            # Entries without a checksum stand one to a line, a list in one block.
            if plain:
                out.append("\n".join(plain))
    return """/* Generated by scripts/generate.sh from the lists in ostravane_ffi.h, which
 * includes it: edit the lists, then run the script. Every entry point of the
 * C interface, in the lists' order; each operation's line of comment gives
 * its name, its parameters as they cross (see the list's legend), its result
 * and how it reports. */
#ifndef OSTRAVANE_FFI_H
#error "include ostravane_ffi.h, not this file"
#endif

%s
""" % "\n\n".join(out)


# ---- CoreApi ----------------------------------------------------------------

SCALARS_CXX = {"text": "std::string", "flag": "bool", "u32": "std::uint32_t",
               "u64": "std::uint64_t"}


def element(x):
    return SCALARS_CXX.get(x, "ostravane_ffi::" + x)


def owned(x, op):
    if x == "none":
        return "void"
    if x in SCALARS_CXX:
        return SCALARS_CXX[x]
    if x == "listener":
        return "std::shared_ptr<ostravane_ffi::FfiChatListener>"
    wrapper, inner = wrapped(x)
    if wrapper == "opt":
        return "std::shared_ptr<FfiCancel>" if inner == "cancel" else "std::optional<%s>" % (
            element(inner))
    if wrapper == "list":
        return "std::vector<%s>" % element(inner)
    if wrapper == "rec":
        return "ostravane_ffi::" + inner
    raise ListError("%s: unknown type %s" % (op.name, x))


def sync_arg(x, op):
    if x == "text":
        return "std::string_view"
    if wrapped(x)[0] == "rec":
        return "const ostravane_ffi::%s&" % wrapped(x)[1]
    if x == "listener":
        raise ListError("%s: a listener needs an asynchronous operation" % op.name)
    return owned(x, op)


def method(op):
    value = owned(op.result, op)
    arg = owned if op.kind == "ASYNC" else sync_arg
    params = ", ".join("%s %s" % (arg(x, op), n) for n, x in op.params)
    result = {"SYNC_THROWS": "CallResult<%s>", "SYNC_PLAIN": "%s",
              "ASYNC": "AsyncResult<%s>"}[op.kind] % value
    how = {"SYNC_THROWS": "may fail", "SYNC_PLAIN": "never fails",
           "ASYNC": "asynchronous"}[op.kind]
    return "  // ostravane_ffi_fn_%s, %s.\n  virtual %s %s(%s) = 0;" % (
        op.suffix, how, result, op.name, params)


def core_api(operations):
    return """#pragma once
// Generated by scripts/generate.sh from OSTRAVANE_FFI_OPERATIONS
// (ostravane_ffi.h): edit the list, then run the script. CoreApi, every
// operation of the core in the list's order with the C entry it calls;
// core_api.hpp says what each kind gives.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_bindings/errors.hpp"
#include "ostravane_bindings/operations.hpp"

namespace ostravane_bindings {

// What an asynchronous operation gives: an awaitable of its outcome.
template <class T>
using AsyncResult = boost::asio::awaitable<CallResult<T>>;

class CoreApi {
 public:
  virtual ~CoreApi() = default;

%s
};

}  // namespace ostravane_bindings
""" % "\n\n".join(method(op) for op in operations)


def formatted(text, path):
    done = subprocess.run(["clang-format", "--style=file", "--assume-filename=" + path],
                          input=text, capture_output=True, text=True, cwd=ROOT, check=True)
    return done.stdout


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: generate_declarations.py OUT_DIR")
    out_dir = sys.argv[1]
    with open(os.path.join(ROOT, HEADER), encoding="utf-8") as f:
        bodies = macro_bodies(f.read())
    try:
        if "OSTRAVANE_FFI_OPERATIONS" not in bodies:
            raise ListError("no OSTRAVANE_FFI_OPERATIONS")
        operations = [Operation(r) for r in rows(bodies["OSTRAVANE_FFI_OPERATIONS"], 7)]
        names = [op.name for op in operations]
        if len(set(names)) != len(names):
            raise ListError("an operation named twice")
        files = {PROTOTYPES: prototypes(bodies, operations), CORE_API: core_api(operations)}
    except ListError as e:
        sys.exit("%s: %s" % (HEADER, e))
    for path, text in files.items():
        target = os.path.join(out_dir, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as f:
            f.write(formatted(text, os.path.join(ROOT, path)))
        print(path)


if __name__ == "__main__":
    main()
