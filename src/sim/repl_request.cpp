#include "sim/repl_request.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <optional>

namespace corvane::sim {

namespace {

using nlohmann::json;

// What a request needs of its line, gathered while the reader walks it: no tree is built, and
// the reader reports every failure here instead of throwing.
class RequestReader final : public nlohmann::json_sax<json> {
  public:
    enum class Member : std::uint8_t { Absent, Text, Other };

    bool top_is_object = false;
    Member op = Member::Absent;
    Member event = Member::Absent;
    std::string op_text;
    std::string event_text;
    std::optional<std::string> error;
    bool overflow = false;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& value) override {
        if (depth_ == 1 && top_is_object) {
            // A key given twice keeps its last value.
            if (key_ == "op") {
                op = Member::Text;
                op_text = value;
            } else if (key_ == "event") {
                event = Member::Text;
                event_text = value;
            }
        }
        return true;
    }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool key(string_t& value) override {
        if (depth_ == 1)
            key_ = value;
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const json::exception& e) override {
        // The library's own prefix names its exception class, which says nothing to a client.
        std::string_view what = e.what();
        if (const std::size_t close = what.find("] ");
            what.starts_with("[json.") && close != std::string_view::npos)
            what.remove_prefix(close + 2);
        error = std::string(what);
        overflow = e.id == 406;
        return false;
    }

  private:
    bool scalar() {
        if (depth_ == 1 && top_is_object)
            mark_other();
        return true;
    }
    bool open(bool object) {
        if (depth_ == 0)
            top_is_object = object;
        else if (depth_ == 1 && top_is_object)
            mark_other();
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    void mark_other() {
        if (key_ == "op")
            op = Member::Other;
        else if (key_ == "event")
            event = Member::Other;
    }

    std::size_t depth_ = 0;
    std::string key_;
};

RequestReader read(std::string_view line) {
    RequestReader reader;
    json::sax_parse(line, &reader);
    return reader;
}

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// `line` with every number outside strings that no double holds written as 0 (blank-padded, so
// that the columns of later errors stay), for telling whether the rest is JSON at all.
std::string without_overflowing_numbers(std::string_view line) {
    std::string out(line);
    bool in_string = false;
    for (std::size_t i = 0; i < out.size();) {
        const char c = out[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = true;
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < out.size() && is_number_char(out[end]))
            ++end;
        const std::string token = out.substr(i, end - i);
        char* stop = nullptr;
        const double value = std::strtod(token.c_str(), &stop);
        if (stop == token.c_str() + token.size() && !std::isfinite(value)) {
            out[i] = '0';
            for (std::size_t k = i + 1; k < end; ++k)
                out[k] = ' ';
        }
        i = end;
    }
    return out;
}

} // namespace

ReplRequest parse_repl_request(std::string_view line) {
    RequestReader reader = read(line);
    if (reader.error && reader.overflow && !reader.top_is_object) {
        // A value that is no object is an unknown op whatever numbers it holds, as long as it is
        // JSON; only inside an object must every number be held.
        reader = read(without_overflowing_numbers(line));
        if (!reader.error)
            return {};
    }
    if (reader.error)
        return {ReplRequest::Op::BadJson, std::move(*reader.error)};
    if (!reader.top_is_object || reader.op != RequestReader::Member::Text)
        return {};
    if (reader.op_text == "back")
        return {ReplRequest::Op::Back, {}};
    if (reader.op_text == "quit")
        return {ReplRequest::Op::Quit, {}};
    if (reader.op_text != "event")
        return {};
    ReplRequest request{ReplRequest::Op::Event, {}};
    if (reader.event == RequestReader::Member::Text)
        request.text = std::move(reader.event_text);
    return request;
}

} // namespace corvane::sim
