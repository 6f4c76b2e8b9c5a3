// XML events to bytes: the declaration, tags with their attributes in the
// order given, escaped text. No indentation and no line breaks between
// events. The writer does not validate characters: callers check their
// texts with check_xml_text before the output file is created.
#pragma once

#include <initializer_list>
#include <span>
#include <utility>
#include <string_view>

#include "vemra/core/error.hpp"
#include "vemra/core/output.hpp"
#include "vemra/core/result.hpp"

namespace vemra::xml {

// An attribute to write: its value is escaped on output.
struct OutputAttribute {
    std::string_view name;
    std::string_view value;
};

class XmlEventWriter {
public:

    explicit XmlEventWriter(core::OutputFile file) noexcept : file_(std::move(file)) {}

    // <?xml version="1.0" encoding="UTF-8"?>
    core::Status declaration();
    // <name a="v" b="w">
    core::Status start(std::string_view name, std::span<const OutputAttribute> attributes = {});
    core::Status start(std::string_view name, std::initializer_list<OutputAttribute> attributes) {
        return start(name, std::span<const OutputAttribute>(attributes.begin(), attributes.size()));
    }
    // <name a="v"/>
    core::Status empty(std::string_view name, std::span<const OutputAttribute> attributes = {});
    core::Status empty(std::string_view name, std::initializer_list<OutputAttribute> attributes) {
        return empty(name, std::span<const OutputAttribute>(attributes.begin(), attributes.size()));
    }
    // </name>
    core::Status end(std::string_view name);
    // <name a="v">text</name>, the text escaped, as one event (never the
    // empty-element form, not even for an empty text).
    core::Status element(std::string_view name, std::span<const OutputAttribute> attributes, std::string_view text);
    core::Status element(std::string_view name, std::initializer_list<OutputAttribute> attributes, std::string_view text) {
        return element(name, std::span<const OutputAttribute>(attributes.begin(), attributes.size()), text);
    }
    // The escaped text; an empty text writes nothing.
    core::Status text(std::string_view text);
    // Bytes as they are (the line feed after the root element).
    core::Status raw(std::string_view bytes);
    // Writes what is buffered and closes the file.
    core::Status finish();

private:
    // The pieces of one event are appended without a check each: the
    // output's errors are sticky, so status() asks for the first once per event.
    void put(std::string_view bytes) noexcept { (void)file_.append(bytes); }
    void put(char byte) noexcept { (void)file_.append(byte); }
    void put_open_tag(std::string_view name, std::span<const OutputAttribute> attributes) noexcept;
    void put_end_tag(std::string_view name) noexcept;
    void put_escaped(std::string_view text) noexcept;
    core::Status status() {
        // A non-null empty piece: the output reports its sticky error, if any.
        auto sticky = file_.append(std::string_view("", 0));
        if (sticky) [[likely]] return {};
        return failure(sticky.error());
    }
    // The output's error number as the writer's I/O error.
    [[gnu::cold]] static core::Status failure(int error_number);

    core::OutputFile file_;
};

// Nothing when every character of `text` is one XML 1.0 permits (tab, line
// feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF);
// otherwise XmlCode::invalid_text `label` + " contains U+XXXX" for the first
// other character (at least four upper-case hexadecimal digits).
core::Status check_xml_text(std::string_view text, std::string_view label);

// The same test without a message.
bool is_xml_text(std::string_view text) noexcept;

}  // namespace vemra::xml
