#pragma once
// A compact JSON writer into memory for the documents the simulator hands to clients: members in
// the order written, no white space, strings escaped minimally (quote and backslash; \b \t \n \f
// \r; "\u00xx" for the other control characters; everything else as UTF-8 bytes). It stops
// growing past a size limit and then reports "document larger than 1 GiB", so a crafted input
// can never make it exhaust memory.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {

inline constexpr std::size_t kJsonDocumentLimit = std::size_t{1} << 30;

class JsonWriter {
  public:
    explicit JsonWriter(std::size_t limit = kJsonDocumentLimit) : limit_(limit) {}
    // Writes in the room of `room` (a text given back by `take`), its text dropped.
    JsonWriter(std::string room, std::size_t limit) : out_(std::move(room)), limit_(limit) {
        out_.clear();
    }

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // A member name; the value written next belongs to it.
    void key(std::string_view name);
    void string(std::string_view text);
    void uint(std::uint64_t value);
    void boolean(bool value);
    void null();
    // Elements written before by another writer, without their brackets ("1,2"), into the array
    // open here.
    void elements(std::string_view written);
    // The place in this text where such elements, kept elsewhere, stand: what the text holds up
    // to it comes before them, the rest after.
    std::size_t elements_at(std::string_view written);
    // Back to the text as it stood at `size`, a place between two elements of the one array open
    // there, or right after its bracket.
    void cut(std::size_t size);
    // Room for a text of about `size` bytes (never past the limit).
    void reserve(std::size_t size) { out_.reserve(size < limit_ ? size : limit_); }

    // The writer's own error once the text passed its limit (it then writes nothing more).
    std::optional<std::string> error() const;
    bool failed() const { return failed_; }
    std::string take() { return std::move(out_); }
    const std::string& text() const { return out_; }

  private:
    void value_start();
    void open(std::string_view bracket);
    void close(std::string_view bracket);
    void quoted(std::string_view text);
    void append(std::string_view bytes);

    std::string out_;
    std::size_t limit_;
    bool failed_ = false;
    bool after_key_ = false;
    std::size_t depth_ = 0; // open containers
    bool first_ = true;     // no value yet in the innermost open container
};

// The JSON string of `text` with its quotes.
void append_json_string(std::string& out, std::string_view text);

// A source location of a diagram item.
struct JsonLocation {
    std::string file_name;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    friend bool operator==(const JsonLocation&, const JsonLocation&) = default;
};

// The member `name` with an unsigned number.
void serialize_uint_member(JsonWriter& w, std::string_view name, std::uint64_t value);
// The member "location": null without a location, else {"file-name","line","column"}.
void serialize_location(JsonWriter& w, const std::optional<JsonLocation>& location);

} // namespace corvane::sim
