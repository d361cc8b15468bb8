#include "core/strict_json.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orv::sjson {

std::string_view kind_name(Kind k) {
    switch (k) {
        case Kind::Null: return "null";
        case Kind::Bool: return "boolean";
        case Kind::Unsigned: return "integer";
        case Kind::Negative: return "integer";
        case Kind::Float: return "floating point";
        case Kind::String: return "string";
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

std::string Document::position(std::size_t offset) const {
    std::size_t line = 1, col = 1;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            col = 1;
        } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
            ++col;
        }
    }
    return fmt::format("line {} column {}", line, col);
}

Error Document::error_at(std::size_t offset, std::string_view msg) const {
    return Error::json(fmt::format("{} at {}", msg, position(offset)));
}

namespace {

using nlohmann::json;

// Builds the raw tree; the input adapter position tells where each token ended.
class Builder : public nlohmann::json_sax<json> {
public:
    Builder(std::size_t max_depth, const std::size_t* pos) : max_depth_(max_depth), pos_(pos) {}

    bool null() override { return put(Value{}); }
    bool boolean(bool v) override {
        Value x;
        x.kind = Kind::Bool;
        x.b = v;
        return put(std::move(x));
    }
    bool number_integer(number_integer_t v) override {
        // "-0" comes this way too; it is the integer zero, not a negative number.
        if (v == 0) return number_unsigned(0);
        Value x;
        x.kind = Kind::Negative;
        x.i = v;
        return put(std::move(x));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Value x;
        x.kind = Kind::Unsigned;
        x.u = v;
        return put(std::move(x));
    }
    bool number_float(number_float_t v, const string_t&) override {
        Value x;
        x.kind = Kind::Float;
        x.d = v;
        return put(std::move(x));
    }
    bool string(string_t& v) override {
        Value x;
        x.kind = Kind::String;
        x.s = std::move(v);
        return put(std::move(x));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        Value x;
        x.kind = Kind::Object;
        return open(std::move(x));
    }
    bool key(string_t& k) override {
        Member m;
        m.key = std::move(k);
        m.key_offset = *pos_;
        stack_.back()->members.push_back(std::move(m));
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        Value x;
        x.kind = Kind::Array;
        return open(std::move(x));
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        error_ = ex.what();
        error_pos_ = position;
        return false;
    }

    Value root;
    std::string error_;
    std::size_t error_pos_ = 0;
    bool too_deep = false;

private:
    Value* slot() {
        if (stack_.empty()) return &root;
        Value* top = stack_.back();
        if (top->kind == Kind::Array) {
            top->items.emplace_back();
            return &top->items.back();
        }
        return &top->members.back().value;
    }
    bool put(Value v) {
        v.offset = *pos_;
        *slot() = std::move(v);
        return true;
    }
    bool open(Value v) {
        if (stack_.size() >= max_depth_) {
            too_deep = true;
            error_pos_ = *pos_;
            return false;
        }
        v.offset = *pos_;
        Value* s = slot();
        *s = std::move(v);
        stack_.push_back(s);
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::vector<Value*> stack_;
    std::size_t max_depth_;
    const std::size_t* pos_;
};

// An iterator that counts how far the lexer has read.
struct CountingIt {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    const char* p;
    std::size_t* count;
    const char* base;
    reference operator*() const { return *p; }
    CountingIt& operator++() {
        ++p;
        *count = static_cast<std::size_t>(p - base);
        return *this;
    }
    CountingIt operator++(int) {
        CountingIt t = *this;
        ++*this;
        return t;
    }
    bool operator==(const CountingIt& o) const { return p == o.p; }
    bool operator!=(const CountingIt& o) const { return p != o.p; }
};

}  // namespace

Result<Document> parse(std::string_view text, std::size_t max_depth) {
    Document doc;
    doc.text_ = std::string(text);
    std::size_t pos = 0;
    Builder b(max_depth, &pos);
    const char* base = doc.text_.data();
    CountingIt first{base, &pos, base};
    CountingIt last{base + doc.text_.size(), &pos, base};
    bool ok = false;
    try {
        ok = json::sax_parse(first, last, &b, json::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return Error::json(ex.what());
    }
    if (!ok) {
        if (b.too_deep) return doc.error_at(b.error_pos_, "recursion limit exceeded");
        // nlohmann's message already names the position as a byte; add line and column.
        return doc.error_at(b.error_pos_ > 0 ? b.error_pos_ - 1 : 0, b.error_);
    }
    doc.root_ = std::move(b.root);
    return doc;
}

Error type_error(const Document& d, const Value& v, std::string_view expected) {
    std::string got;
    switch (v.kind) {
        case Kind::Bool: got = fmt::format("boolean `{}`", v.b); break;
        case Kind::Unsigned: got = fmt::format("integer `{}`", v.u); break;
        case Kind::Negative: got = fmt::format("integer `{}`", v.i); break;
        case Kind::Float: got = fmt::format("floating point `{}`", v.d); break;
        case Kind::String: got = fmt::format("string {:?}", v.s); break;
        default: got = std::string(kind_name(v.kind)); break;
    }
    return d.error_at(v.offset, fmt::format("invalid type: {}, expected {}", got, expected));
}

Result<std::string> as_string(const Document& d, const Value& v) {
    if (v.kind != Kind::String) return type_error(d, v, "a string");
    return v.s;
}
Result<bool> as_bool(const Document& d, const Value& v) {
    if (v.kind != Kind::Bool) return type_error(d, v, "a boolean");
    return v.b;
}
Result<std::uint64_t> as_u64(const Document& d, const Value& v) {
    if (v.kind != Kind::Unsigned) {
        if (v.kind == Kind::Negative)
            return d.error_at(v.offset, fmt::format("invalid value: integer `{}`, expected u64", v.i));
        return type_error(d, v, "u64");
    }
    return v.u;
}
Result<std::uint32_t> as_u32(const Document& d, const Value& v) {
    if (v.kind == Kind::Negative)
        return d.error_at(v.offset, fmt::format("invalid value: integer `{}`, expected u32", v.i));
    if (v.kind != Kind::Unsigned) return type_error(d, v, "u32");
    if (v.u > std::numeric_limits<std::uint32_t>::max())
        return d.error_at(v.offset, fmt::format("invalid value: integer `{}`, expected u32", v.u));
    return static_cast<std::uint32_t>(v.u);
}
Result<std::int64_t> as_i64(const Document& d, const Value& v) {
    if (v.kind == Kind::Negative) return v.i;
    if (v.kind == Kind::Unsigned) {
        if (v.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return d.error_at(v.offset, fmt::format("invalid value: integer `{}`, expected i64", v.u));
        return static_cast<std::int64_t>(v.u);
    }
    return type_error(d, v, "i64");
}
Result<double> as_f64(const Document& d, const Value& v) {
    switch (v.kind) {
        case Kind::Float: return v.d;
        case Kind::Unsigned: return static_cast<double>(v.u);
        case Kind::Negative: return static_cast<double>(v.i);
        default: return type_error(d, v, "f64");
    }
}

Result<const Value*> ObjectReader::find(std::string_view key) const {
    const Value* hit = nullptr;
    for (const auto& m : obj_->members) {
        if (m.key != key) continue;
        if (hit) return doc_->error_at(m.key_offset, fmt::format("duplicate field `{}`", key));
        hit = &m.value;
    }
    return hit;
}

Result<const Value*> ObjectReader::need(std::string_view key) const {
    ORV_TRY(const Value* v, find(key));
    if (!v) return doc_->error_at(obj_->offset, fmt::format("missing field `{}`", key));
    return v;
}

Result<std::string> ObjectReader::str(std::string_view key) const {
    ORV_TRY(const Value* v, need(key));
    return as_string(*doc_, *v);
}
Result<std::optional<std::string>> ObjectReader::opt_str(std::string_view key) const {
    ORV_TRY(const Value* v, find(key));
    if (!v || v->is_null()) return std::optional<std::string>{};
    ORV_TRY(std::string s, as_string(*doc_, *v));
    return std::optional<std::string>(std::move(s));
}
Result<bool> ObjectReader::boolean(std::string_view key) const {
    ORV_TRY(const Value* v, need(key));
    return as_bool(*doc_, *v);
}
Result<std::uint64_t> ObjectReader::u64(std::string_view key) const {
    ORV_TRY(const Value* v, need(key));
    return as_u64(*doc_, *v);
}
Result<std::uint32_t> ObjectReader::u32(std::string_view key) const {
    ORV_TRY(const Value* v, need(key));
    return as_u32(*doc_, *v);
}

}  // namespace orv::sjson
