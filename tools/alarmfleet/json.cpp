// SPDX-License-Identifier: MIT
#include "json.h"

#include <cstdio>

namespace alarmfleet::json {

namespace {

// Reads a JSON text into a Value tree by recursive descent and writes such a tree back as compact
// text. parse() checks the whole input as UTF-8 before a Reader sees it, because the Reader copies
// bytes from 0x80 up without looking at them. The Reader's methods share one cursor, pos, which
// only moves forward; the first mismatch returns false through all callers, and the output then
// holds whatever was read so far. Writing follows the same tree shape, with strings and member
// names escaped by quote().
class Reader
{
public:
    explicit Reader(std::string_view text) : s(text) { }

    // After the value only white space may remain, and this check also catches what the inner
    // methods leave unread: in "01" number() takes the "0", and the "1" left over makes the text
    // fail here.
    bool document(Value &out)
    {
        space();
        if (!value(out, 0))
            return false;
        space();
        return pos == s.size();
    }

private:
    // The first byte decides the type, so the caller skips white space beforehand. `out` has to be
    // a fresh Value: string() appends to its text, and "false" leaves boolean at its default.
    bool value(Value &out, int depth)
    {
        if (pos >= s.size())
            return false;
        switch (s[pos]) {
        case '{':
            // depth counts the containers already open around this value. With kMaxDepth at 16,
            // the sixteenth nested one is entered at depth 15 and a seventeenth is refused, which
            // bounds the recursion whatever the input.
            return depth < kMaxDepth && object(out, depth + 1);
        case '[':
            return depth < kMaxDepth && array(out, depth + 1);
        case '"':
            out.type = Value::Type::string;
            return string(out.text);
        case 't':
            out.type = Value::Type::boolean;
            out.boolean = true;
            return word("true");
        case 'f':
            out.type = Value::Type::boolean;
            return word("false");
        case 'n':
            return word("null");
        default:
            out.type = Value::Type::number;
            return number(out.text);
        }
    }

    // Members are stored in text order and repeated names are kept; Value::get() settles which one
    // counts. The empty object is handled before the loop, so after a comma a name must follow and
    // {"a":1,} is refused.
    bool object(Value &out, int depth)
    {
        out.type = Value::Type::object;
        ++pos;
        space();
        if (take('}'))
            return true;
        for (;;) {
            std::pair<std::string, Value> m;
            space();
            // string() steps over its first byte unchecked, so the quote has to be verified here.
            if (pos >= s.size() || s[pos] != '"' || !string(m.first))
                return false;
            space();
            if (!take(':'))
                return false;
            space();
            if (!value(m.second, depth))
                return false;
            out.members.push_back(std::move(m));
            space();
            if (take('}'))
                return true;
            if (!take(','))
                return false;
        }
    }

    // As in object(), only an empty array may close without an item: in "[1,]" the ']' after the
    // comma goes to value(), is tried as a number and fails.
    bool array(Value &out, int depth)
    {
        out.type = Value::Type::array;
        ++pos;
        space();
        if (take(']'))
            return true;
        for (;;) {
            Value item;
            space();
            if (!value(item, depth))
                return false;
            out.items.push_back(std::move(item));
            space();
            if (take(']'))
                return true;
            if (!take(','))
                return false;
        }
    }

    bool string(std::string &out)
    {
        ++pos;  // the opening quote
        while (pos < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[pos++]);
            if (c == '"')
                return true;
            // JSON allows control characters in a string only as escapes, so a raw line break or
            // tab ends the read.
            if (c < 0x20)
                return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (pos >= s.size())
                return false;
            const char e = s[pos++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u':
                if (!unicode(out))
                    return false;
                break;
            default:
                return false;
            }
        }
        return false;
    }

    // After "\u": four hex digits, a surrogate pair as one code point.
    bool unicode(std::string &out)
    {
        unsigned cp = 0;
        if (!hex4(cp))
            return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (pos + 2 > s.size() || s[pos] != '\\' || s[pos + 1] != 'u')
                return false;
            pos += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        // The code point is written as UTF-8 in one to four bytes. U+00E9 takes the second branch:
        // 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return true;
    }

    // Adds four digits onto v, which the caller must set to 0 first; "00e9" gives 14 * 16 + 9 =
    // 233.
    bool hex4(unsigned &v)
    {
        if (pos + 4 > s.size())
            return false;
        for (int i = 0; i < 4; ++i) {
            const char c = s[pos++];
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0)
                return false;
            v = v * 16 + unsigned(d);
        }
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number(std::string &out)
    {
        const size_t start = pos;
        take('-');
        // A leading zero stands alone, so the digits of "012" after it stay unread and fail at
        // whatever the caller expects next.
        if (take('0')) {
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits())
            return false;
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!digits())
                return false;
        }
        out.assign(s.substr(start, pos - start));
        return true;
    }

    bool digits()
    {
        const size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
            ++pos;
        return pos > start;
    }

    bool word(std::string_view w)
    {
        // substr() stops at the end of the text, so a cut-off word such as "tru" compares unequal
        // instead of reading past it. What follows the word is left to the caller: "truex" passes
        // here and fails at the 'x'.
        if (s.substr(pos, w.size()) != w)
            return false;
        pos += w.size();
        return true;
    }

    bool take(char c)
    {
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }

    void space()
    {
        while (pos < s.size() &&
               (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
            ++pos;
    }

    // A view, not a copy: the text must outlive the Reader.
    std::string_view s;
    // Next byte to read; it never passes s.size(), since each step forward follows a bounds check.
    size_t pos = 0;
};

// Appends to `out`, recursing as deep as the tree, which parse() limits to kMaxDepth. Number text
// goes out unquoted and unchecked, so a Value built by hand must hold a valid number there.
void write_to(const Value &v, std::string &out)
{
    switch (v.type) {
    case Value::Type::null:
        out += "null";
        break;
    case Value::Type::boolean:
        out += v.boolean ? "true" : "false";
        break;
    case Value::Type::number:
        out += v.text;
        break;
    case Value::Type::string:
        out += quote(v.text);
        break;
    case Value::Type::array:
        out += '[';
        for (size_t i = 0; i < v.items.size(); ++i) {
            if (i)
                out += ',';
            write_to(v.items[i], out);
        }
        out += ']';
        break;
    case Value::Type::object:
        out += '{';
        for (size_t i = 0; i < v.members.size(); ++i) {
            if (i)
                out += ',';
            out += quote(v.members[i].first);
            out += ':';
            write_to(v.members[i].second, out);
        }
        out += '}';
        break;
    }
}

// Well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF): what goes out on a
// --json line must be readable by any JSON reader.
bool utf8_ok(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int more = 0;
        unsigned cp = 0;
        // The lead byte gives the length. 0x80 to 0xBF can only continue a sequence, 0xC0 and 0xC1
        // could only start overlong forms, and from 0xF5 up the result would exceed U+10FFFF; all
        // of these reach the final else.
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence's last byte is at i + more and must lie inside the text.
        if (i + size_t(more) >= s.size())
            return false;
        for (int k = 1; k <= more; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Two-byte forms need no length check, as a lead of 0xC2 already means 0x80 or more. E0 80
        // 80 decodes to 0 and is refused as overlong.
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += size_t(more) + 1;
    }
    return true;
}

}  // namespace

// The scan runs to the end on purpose, so that the last of several equal names wins. The pointer
// leads into `members` and is good only while they stay unchanged; a value that parse() read as
// something other than an object has none and gives nullptr.
const Value *Value::get(std::string_view name) const
{
    const Value *found = nullptr;
    for (const auto &m : members)
        if (m.first == name)
            found = &m.second;
    return found;
}

bool parse(std::string_view text, Value &out)
{
    // The Reader appends to and relies on the defaults of a new Value, so anything from an earlier
    // use has to go first.
    out = Value{};
    return utf8_ok(text) && Reader(text).document(out);
}

std::string write(const Value &v)
{
    std::string out;
    write_to(v, out);
    return out;
}

// Bytes from 0x80 up pass through unchanged, so the result is valid JSON only if `s` is valid
// UTF-8. DEL is escaped too, though JSON does not ask for it.
std::string quote(std::string_view s)
{
    std::string out = "\"";
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

}  // namespace alarmfleet::json
