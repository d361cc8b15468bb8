/*
 * Turns a parsed JSON tree back into text, judges whether two trees are the same document, and
 * edits inputs at the level of values and keys. The round trip is write, parse, compare, so what
 * the writer emits has to come back with the same kinds as well as the same values. For mutation
 * the input is parsed, a copy of its root is edited in one to three rounds and the result is
 * written over the input buffer; otherwise libFuzzer mutates the raw bytes. Each round lists the
 * tree afresh, because pointers into it go stale once an edit changes a vector.
 */
#pragma once
// The strict reader's tree written back as text, compared, and mutated as a tree: values swapped for
// wrong types and edge numbers, keys renamed, dropped or given twice, records turned positional.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/strict_json.hpp"
#include "core/text.hpp"

// Defined by libFuzzer's runtime, so a target that uses the mutator has to link with it. It
// changes the buffer in place and returns the new length, which is at most max_size.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace orv::fuzz {

using sjson::Kind;
using sjson::Value;

inline void write_string(std::string& out, std::string_view s) {
    out.push_back('"');
    // Unsigned, so UTF-8 bytes from 0x80 up do not turn negative and fall into the control
    // character branch; they are copied as they stand.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

// Compact text; members in their order, duplicates kept.
inline void write_json(std::string& out, const Value& v) {
    switch (v.kind) {
        case Kind::Null: out += "null"; break;
        case Kind::Bool: out += v.b ? "true" : "false"; break;
        case Kind::Unsigned: out += std::to_string(v.u); break;
        case Kind::Negative: out += std::to_string(v.i); break;
        case Kind::Float: {
            // JSON has no spelling for infinity; 1e999 lies beyond the largest double, about
            // 1.8e308. A NaN takes the positive form, since it does not compare below zero.
            if (!std::isfinite(v.d)) {
                out += v.d < 0 ? "-1e999" : "1e999";
                break;
            }
            char buf[40];
            // Seventeen significant digits are enough for a double to read back as exactly the
            // same value. Without the suffix added below, 1.0 would print as "1" and change kind;
            // 1e+20 already carries an exponent and is left alone.
            std::snprintf(buf, sizeof buf, "%.17g", v.d);
            out += buf;
            if (!std::strpbrk(buf, ".eEn")) out += ".0";  // stays a float when read again
            break;
        }
        case Kind::String: write_string(out, v.s); break;
        case Kind::Array:
            out.push_back('[');
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                if (i) out.push_back(',');
                write_json(out, v.items[i]);
            }
            out.push_back(']');
            break;
        case Kind::Object:
            out.push_back('{');
            for (std::size_t i = 0; i < v.members.size(); ++i) {
                if (i) out.push_back(',');
                write_string(out, v.members[i].key);
                out.push_back(':');
                write_json(out, v.members[i].value);
            }
            out.push_back('}');
            break;
    }
}

inline std::string write_json(const Value& v) {
    std::string out;
    write_json(out, v);
    return out;
}

// Equal as documents: offsets do not count.
inline bool same_tree(const Value& a, const Value& b) {
    // Kinds are compared before values, so an unsigned 1 and a float 1.0 are different trees.
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Kind::Null: return true;
        case Kind::Bool: return a.b == b.b;
        case Kind::Unsigned: return a.u == b.u;
        case Kind::Negative: return a.i == b.i;
        // The sign test separates -0.0 from 0.0, which == calls equal. A NaN makes the trees
        // differ even when both sides hold one.
        case Kind::Float: return a.d == b.d && std::signbit(a.d) == std::signbit(b.d);
        case Kind::String: return a.s == b.s;
        case Kind::Array:
            if (a.items.size() != b.items.size()) return false;
            for (std::size_t i = 0; i < a.items.size(); ++i)
                if (!same_tree(a.items[i], b.items[i])) return false;
            return true;
        case Kind::Object:
            // Members are matched by position, so order and repeated keys count: {"a":1,"b":2}
            // differs from {"b":2,"a":1}.
            if (a.members.size() != b.members.size()) return false;
            for (std::size_t i = 0; i < a.members.size(); ++i)
                if (a.members[i].key != b.members[i].key || !same_tree(a.members[i].value, b.members[i].value))
                    return false;
            return true;
    }
    return false;
}

// Random edits of a tree held by the caller. The choices made here follow from the seed and the
// tree, but the new bytes of a mutated string come from libFuzzer.
class TreeMutator {
public:
    explicit TreeMutator(unsigned seed) : rng_(seed) {}

    // One or a few edits of `root`; false when the tree gave nothing to edit.
    bool mutate(Value& root) {
        bool any = false;
        const unsigned rounds = 1 + pick(3);
        // |= does not short-circuit, so the remaining rounds still run after a success. A round
        // also yields false when the chosen edit does not suit the chosen slot, such as dropping
        // the root.
        for (unsigned r = 0; r < rounds; ++r) any |= mutate_once(root);
        return any;
    }

private:
    // One value and the place it hangs in: index counts within the parent's items or members. The
    // pointers hold only until the tree is edited.
    struct Slot {
        Value* parent;  // nullptr for the root
        std::size_t index;
        Value* value;
    };

    // Gives 0 to n - 1, and 0 for an empty range.
    unsigned pick(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(rng_() % n); }

    void collect(Value* parent, std::size_t index, Value& v, std::vector<Slot>& out) {
        // The value goes in before its children, so the root is the first slot and the list is
        // never empty.
        out.push_back({parent, index, &v});
        if (v.kind == Kind::Array)
            for (std::size_t i = 0; i < v.items.size(); ++i) collect(&v, i, v.items[i], out);
        if (v.kind == Kind::Object)
            for (std::size_t i = 0; i < v.members.size(); ++i) {
                keys_.push_back(v.members[i].key);
                collect(&v, i, v.members[i].value, out);
            }
    }

    static Value scalar(Kind k) {
        Value v;
        v.kind = k;
        return v;
    }

    Value palette() {
        Value v;
        // Draws 20 and 21 have no case and return the same plain value as case 0.
        switch (pick(22)) {
            case 0: return v;
            case 1: v = scalar(Kind::Bool); v.b = true; return v;
            case 2: v = scalar(Kind::Bool); return v;
            case 3: v = scalar(Kind::Unsigned); return v;
            // The largest 32-bit value, then the first one that no longer fits, then the 64-bit
            // maximum.
            case 4: v = scalar(Kind::Unsigned); v.u = 4294967295u; return v;
            case 5: v = scalar(Kind::Unsigned); v.u = 4294967296u; return v;
            case 6: v = scalar(Kind::Unsigned); v.u = UINT64_MAX; return v;
            case 7: v = scalar(Kind::Negative); v.i = -1; return v;
            case 8: v = scalar(Kind::Float); v.d = 1.0; return v;
            case 9: v = scalar(Kind::Float); v.d = 1.5; return v;
            case 10: v = scalar(Kind::String); return v;
            case 11: v = scalar(Kind::String); v.s = "true"; return v;
            case 12: v = scalar(Kind::String); v.s = keys_.empty() ? "x" : keys_[pick(keys_.size())]; return v;
            case 13: v = scalar(Kind::String); v.s = "\xd1\x80\xd1\x83\xe2\x80\x94\"\\\n"; return v;
            case 14: v = scalar(Kind::String); v.s = "live"; return v;
            case 15: v = scalar(Kind::String); v.s = "https://127.0.0.1/x"; return v;
            case 16: v = scalar(Kind::Array); return v;
            case 17: v = scalar(Kind::Object); return v;
            case 18: {  // a per-language text with a repeated code
                v = scalar(Kind::Object);
                for (const char* code : {"ru", "en", "ru"}) {
                    sjson::Member m;
                    m.key = code;
                    m.value = scalar(Kind::String);
                    m.value.s = code;
                    v.members.push_back(std::move(m));
                }
                return v;
            }
            case 19: {
                v = scalar(Kind::Array);
                // Draws again, so arrays can nest; each further level has a 1 in 22 chance.
                v.items.push_back(palette());
                return v;
            }
            default: return v;
        }
    }

    Value some_value(const std::vector<Slot>& slots) {
        // A copy of another part of the same document keeps the shapes the readers expect.
        if (pick(2) == 0) return *slots[pick(slots.size())].value;
        return palette();
    }

    std::string some_key(const std::string& old) {
        switch (pick(5)) {
            case 0: return keys_.empty() ? old : keys_[pick(keys_.size())];
            case 1: {
                std::string k = old;
                // Flipping this bit turns "a" (0x61) into "A" (0x41) and back.
                if (!k.empty()) k[0] = static_cast<char>(k[0] ^ 0x20);  // another case
                return k;
            }
            case 2: return old.empty() ? old : old.substr(0, old.size() - 1);
            case 3: return old + "_";
            default: return std::string();
        }
    }

    bool mutate_string(std::string& s) {
        std::vector<std::uint8_t> buf(s.begin(), s.end());
        // Room to grow: a 5-byte string gets 26 bytes, and an empty one still gets 16.
        buf.resize(s.size() * 2 + 16);
        std::size_t n = LLVMFuzzerMutate(buf.data(), s.size(), buf.size());
        std::string next(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        // The original string stays untouched when the mutated bytes are not UTF-8.
        if (!text::is_valid_utf8(next)) return false;
        s = std::move(next);
        return true;
    }

    bool mutate_once(Value& root) {
        std::vector<Slot> slots;
        keys_.clear();
        collect(nullptr, 0, root, slots);
        Slot s = slots[pick(slots.size())];
        Value& v = *s.value;
        switch (pick(8)) {
            // The replacement is a finished copy before the assignment, so it may come from v
            // itself, from inside it or from an ancestor.
            case 0: v = some_value(slots); return true;
            case 1:  // drop it from its parent
                if (!s.parent) return false;
                if (s.parent->kind == Kind::Array)
                    s.parent->items.erase(s.parent->items.begin() + static_cast<std::ptrdiff_t>(s.index));
                else
                    s.parent->members.erase(s.parent->members.begin() + static_cast<std::ptrdiff_t>(s.index));
                return true;
            case 2:  // the same key once more, or one more element
                if (!s.parent) return false;
                if (s.parent->kind == Kind::Array) {
                    // The conditional yields a temporary even when it picks v, so growing the
                    // vector that holds v cannot disturb the source.
                    s.parent->items.push_back(pick(2) ? v : some_value(slots));
                } else {
                    sjson::Member m = s.parent->members[s.index];
                    if (pick(2)) m.value = some_value(slots);
                    s.parent->members.push_back(std::move(m));
                }
                return true;
            case 3:
                if (!s.parent || s.parent->kind != Kind::Object) return false;
                s.parent->members[s.index].key = some_key(s.parent->members[s.index].key);
                return true;
            case 4:
                if (v.kind != Kind::String) return false;
                return mutate_string(v.s);
            case 5: {  // a record written as the array of its values
                if (v.kind != Kind::Object) return false;
                Value arr = scalar(Kind::Array);
                // {"a":1,"b":2} becomes [1,2]. The values are moved into a local array first,
                // because assigning to v destroys its members.
                for (auto& m : v.members) arr.items.push_back(std::move(m.value));
                v = std::move(arr);
                return true;
            }
            case 6:  // a new member of an object
                if (v.kind != Kind::Object) return false;
                v.members.push_back({keys_.empty() ? "x" : keys_[pick(keys_.size())], some_value(slots), 0});
                return true;
            default:
                if (v.kind == Kind::Unsigned) {
                    v.u += pick(3) - 1u;
                    return true;
                }
                v = palette();
                return true;
        }
    }

    std::mt19937 rng_;
    // Keys of the whole tree, refilled each round and repeated as often as they occur, so common
    // keys are drawn more often.
    std::vector<std::string> keys_;
};

// The body of LLVMFuzzerCustomMutator for JSON documents: a tree edit when the input reads, else (and
// now and then anyway) libFuzzer's own byte mutation.
inline std::size_t mutate_json(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed) {
    TreeMutator m(seed);
    // Seven seeds in eight try the tree edit. Until the memcpy the input is only read, so the
    // fallback still sees the original bytes.
    if (seed % 8 != 0) {
        auto doc = sjson::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        if (doc.ok()) {
            Value root = doc->root();
            if (m.mutate(root)) {
                std::string out = write_json(root);
                // Copied subtrees can make the text outgrow the buffer; such an edit is dropped,
                // not cut short.
                if (out.size() <= max_size) {
                    std::memcpy(data, out.data(), out.size());
                    return out.size();
                }
            }
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

}  // namespace orv::fuzz
