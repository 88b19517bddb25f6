// SPDX-License-Identifier: MIT
// The little JSON the watcher reads from the panels' payloads and writes on --json lines: a
// reader of whole texts (RFC 8259) into a value tree, and a compact writer. A payload comes from
// anyone who may publish on the broker, so the reader takes any bytes and bounds the depth.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace alarmfleet::json {

struct Value {
    enum class Type {
        null,
        boolean,
        number,
        string,
        array,
        object
    };
    Type type = Type::null;
    bool boolean = false;
    // A string's text (UTF-8), or a number as it was written (so that it is written back as is).
    std::string text;
    std::vector<Value> items;  // an array's
    std::vector<std::pair<std::string, Value>> members;  // an object's, in their order

    // An object's member of that name (the last one when the name repeats), or nullptr.
    const Value *get(std::string_view name) const;
    bool is_string() const { return type == Type::string; }
};

// Nesting deeper than this is refused.
constexpr int kMaxDepth = 16;

// The whole text as one JSON value, white space around it allowed. False for anything else (out
// is unspecified then).
bool parse(std::string_view text, Value &out);

// The value as compact JSON.
std::string write(const Value &v);

// A JSON string literal: quotes, and escapes for '"', '\\' and the control characters.
std::string quote(std::string_view s);

}  // namespace alarmfleet::json
