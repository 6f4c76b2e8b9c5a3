// Malformed line-format input: every fault with its exact code, position
// and message, read at every batch size.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace vemra::line::testing {
namespace {

struct FaultCase {
    const char* name;
    std::string input;
    std::string expected;  // "{code} at line {l}, column {c}: {message}"
};

std::string head_then(const std::string& rest) { return k_head + rest; }
std::string doc_line(const std::string& line) {
    return "@vemra 1\ndocument {\n" + line + "\n  source_locale = \"en\"\n}\n";
}
// A unit block starting at line 5.
std::string unit_with(const std::string& body) { return k_head + "unit \"u\" {\n  source = \"s\"\n" + body + "}\n"; }

std::vector<FaultCase> preamble_cases() {
    return {
        {"empty_file", "", "VMR005 at line 1, column 1: missing Vemra magic line"},
        {"only_comments", "# a\n\n   # b\n", "VMR005 at line 4, column 1: missing Vemra magic line"},
        {"other_version", "@vemra 2\n", "VMR006 at line 1, column 1: unsupported Vemra schema version \"2\""},
        {"leading_zero", "@vemra 01\n", "VMR005 at line 1, column 1: expected magic line \"@vemra 1\""},
        {"plus_sign", "@vemra +1\n", "VMR005 at line 1, column 1: expected magic line \"@vemra 1\""},
        {"two_spaces", "@vemra  1\n", "VMR006 at line 1, column 1: unsupported Vemra schema version \" 1\""},
        {"beyond_32_bits", "@vemra 4294967297\n",
         "VMR006 at line 1, column 1: unsupported Vemra schema version \"4294967297\""},
        {"magic_with_note", "@vemra 1 # note\n",
         "VMR006 at line 1, column 1: unsupported Vemra schema version \"1 # note\""},
        {"bare_magic", "@vemra\n", "VMR005 at line 1, column 1: expected magic line \"@vemra 1\""},
        {"upper_case", "@VEMRA 1\n", "VMR005 at line 1, column 1: expected magic line \"@vemra 1\""},
        {"byte_order_mark", "\xEF\xBB\xBF@vemra 1\n", "VMR005 at line 1, column 1: expected magic line \"@vemra 1\""},
        {"indented_magic", "  @vemra 1\n", "VMR004 at line 1, column 3: expected 0 spaces of indentation, found 2"},
        {"no_document", "@vemra 1\n# c\n\n", "VMR007 at line 4, column 1: missing document block"},
        {"unit_first", "@vemra 1\nunit \"a\" {\n", "VMR007 at line 2, column 1: expected `document {` after the magic line"},
        {"named_document", "@vemra 1\ndocument \"x\" {\n",
         "VMR007 at line 2, column 1: expected `document {` after the magic line"},
        {"document_property", "@vemra 1\ndocument = \"x\"\n",
         "VMR007 at line 2, column 1: expected `document {` after the magic line"},
        {"capital_document", "@vemra 1\nDocument {\n", "VMR007 at line 2, column 1: expected `document {` after the magic line"},
        {"document_trailing", "@vemra 1\ndocument { }\n", "VMR014 at line 2, column 12: unexpected trailing content"},
        {"no_source_locale", "@vemra 1\ndocument {\n  target_locale = \"de\"\n}\n",
         "VMR008 at line 4, column 1: document block is missing required field \"source_locale\""},
        {"duplicate_source_locale", doc_line("  source_locale = \"de\""),
         "VMR009 at line 4, column 3: duplicate field \"source_locale\""},
        {"source_locale_identifier", "@vemra 1\ndocument {\n  source_locale = en\n}\n",
         "VMR017 at line 3, column 3: source_locale requires a quoted string"},
        {"target_locales_string", doc_line("  target_locales = \"de\""),
         "VMR017 at line 3, column 3: target_locales requires a JSON string array"},
        {"target_locales_block", doc_line("  target_locales {"),
         "VMR014 at line 3, column 3: target_locales must be a property"},
        {"duplicate_extension", doc_line("  extension \"a\" = \"1\"\n  extension \"a\" = \"3\""),
         "VMR009 at line 4, column 3: duplicate map key \"a\""},
        {"extension_property", doc_line("  extension = \"x\""),
         "VMR014 at line 3, column 3: extension must be a named property"},
        {"extension_integer", doc_line("  extension \"a\" = 1"),
         "VMR017 at line 3, column 3: map value requires a quoted string"},
        {"unknown_document_field", doc_line("  title = \"x\""),
         "VMR010 at line 3, column 3: unknown field or block \"title\" in document"},
        {"unknown_before_bad_kind", doc_line("  title {"),
         "VMR010 at line 3, column 3: unknown field or block \"title\" in document"},
        {"too_deep_field", doc_line("    title = \"x\""),
         "VMR004 at line 3, column 5: expected 2 spaces of indentation, found 4"},
        {"indented_brace", "@vemra 1\ndocument {\n  source_locale = \"en\"\n  }\n",
         "VMR004 at line 4, column 3: closing brace for document has the wrong indentation"},
        {"unclosed_document", "@vemra 1\ndocument {\n  source_locale = \"en\"\n",
         "VMR015 at line 4, column 1: unclosed document block"},
        {"unclosed_without_final_feed", "@vemra 1\ndocument {\n  source_locale = \"en\"",
         "VMR015 at line 4, column 1: unclosed document block"},
    };
}

std::vector<FaultCase> lexical_cases() {
    return {
        {"tab_indentation", doc_line("\tsource_locale = \"x\""),
         "VMR004 at line 3, column 1: tab characters are not permitted in indentation"},
        {"tab_after_spaces", doc_line("  \tx = 1"),
         "VMR004 at line 3, column 3: tab characters are not permitted in indentation"},
        {"odd_indentation", doc_line("   x = 1"),
         "VMR004 at line 3, column 4: indentation must use multiples of two spaces"},
        {"three_spaces_only", doc_line("   "), "VMR004 at line 3, column 4: indentation must use multiples of two spaces"},
        {"too_deep_blank", doc_line(std::string(34, ' ')),
         "VMR016 at line 3, column 35: nesting depth 17 exceeds configured limit 16"},
        {"invalid_utf8_value", doc_line("  x = \"\xFF\""), "VMR002 at line 3, column 8: input is not valid UTF-8"},
        {"invalid_utf8_after_multibyte", doc_line("  x = \"\xC3\xA9\xC3\""),
         "VMR002 at line 3, column 9: input is not valid UTF-8"},
        {"invalid_utf8_comment", doc_line("# \xC3"), "VMR002 at line 3, column 3: input is not valid UTF-8"},
        {"surrogate_bytes", doc_line("  x = \"\xED\xA0\x80\""), "VMR002 at line 3, column 8: input is not valid UTF-8"},
        {"overlong_bytes", doc_line("  x = \"\xC0\xAF\""), "VMR002 at line 3, column 8: input is not valid UTF-8"},
        {"raw_carriage_return", doc_line("  x = \"a\rb\""),
         "VMR011 at line 3, column 9: unescaped control character in string"},
        {"raw_tab_in_string", doc_line("  x = \"a\tb\""),
         "VMR011 at line 3, column 9: unescaped control character in string"},
        {"bad_escape_indented_multibyte", doc_line("  source = \"\xC3\xA9\xC3\xA9\\q\""),
         "VMR011 at line 3, column 15: invalid JSON escape `\\q`"},
        {"bad_escape_of_multibyte_char", doc_line("  x = \"\\\xC3\xA9\""),
         "VMR011 at line 3, column 8: invalid JSON escape `\\\xC3\xA9`"},
        {"unterminated_string", doc_line("  x = \"abc"), "VMR011 at line 3, column 7: unterminated quoted string"},
        {"unterminated_escape", doc_line("  x = \"ab\\"), "VMR011 at line 3, column 10: unterminated string escape"},
        {"lone_low_surrogate", doc_line("  x = \"\\ude00\""), "VMR011 at line 3, column 8: lone low surrogate is invalid"},
        {"high_surrogate_alone", doc_line("  x = \"a\\ud83d\""),
         "VMR011 at line 3, column 9: high surrogate must be followed by a low surrogate"},
        {"high_surrogate_then_text", doc_line("  x = \"\\ud83dxy\""),
         "VMR011 at line 3, column 8: high surrogate must be followed by a low surrogate"},
        {"invalid_low_surrogate", doc_line("  x = \"\\ud83d\\u0041\""), "VMR011 at line 3, column 8: invalid low surrogate"},
        {"short_unicode_escape", doc_line("  x = \"\\u12\""),
         "VMR011 at line 3, column 8: Unicode escape requires four hexadecimal digits"},
        {"non_hex_unicode_escape", doc_line("  x = \"\\u12g4\""),
         "VMR011 at line 3, column 8: Unicode escape contains a non-hexadecimal digit"},
        {"short_low_escape", doc_line("  x = \"\\ud83d\\u12\""),
         "VMR011 at line 3, column 8: Unicode escape requires four hexadecimal digits"},
        {"integer_too_large", doc_line("  n = 9223372036854775808"),
         "VMR012 at line 3, column 7: integer is outside the signed 64-bit range"},
        {"integer_too_small", doc_line("  n = -9223372036854775809"),
         "VMR012 at line 3, column 7: integer is outside the signed 64-bit range"},
        {"integer_sign_only", doc_line("  n = -"), "VMR012 at line 3, column 7: integer requires decimal digits"},
        {"integer_trailing", doc_line("  n = 12ab"), "VMR014 at line 3, column 9: unexpected trailing content"},
        {"plus_sign_integer", doc_line("  n = +5"), "VMR014 at line 3, column 7: expected identifier"},
        {"trailing_comma_array", doc_line("  l = [\"a\", ]"),
         "VMR017 at line 3, column 13: string arrays may contain only quoted strings"},
        {"array_without_comma", doc_line("  l = [\"a\" \"b\"]"),
         "VMR014 at line 3, column 12: expected `,` or `]` in string array"},
        {"array_unclosed", doc_line("  l = [\"a\""), "VMR014 at line 3, column 11: expected `,` or `]` in string array"},
        {"array_of_integers", doc_line("  l = [1]"),
         "VMR017 at line 3, column 8: string arrays may contain only quoted strings"},
        {"tab_before_equals", doc_line("  key\t= \"x\""),
         "VMR014 at line 3, column 6: expected `{`, `=`, or a quoted key"},
        {"name_only", doc_line("  key"), "VMR014 at line 3, column 6: expected `{`, `=`, or a quoted key"},
        {"label_only", doc_line("  key \"x\""), "VMR014 at line 3, column 10: expected `{` or `=`"},
        {"missing_value", doc_line("  key =   "), "VMR017 at line 3, column 8: missing property value"},
        {"trailing_comment", doc_line("  key = value # note"), "VMR014 at line 3, column 15: unexpected trailing content"},
        {"brace_with_text", doc_line("  } extra"), "VMR014 at line 3, column 3: expected identifier"},
        {"digit_identifier", doc_line("  1abc = \"x\""), "VMR014 at line 3, column 3: expected identifier"},
        {"block_trailing", doc_line("  meta { x"), "VMR014 at line 3, column 10: unexpected trailing content"},
    };
}

std::vector<FaultCase> unit_cases() {
    return {
        {"top_level_property", head_then("title = \"x\"\n"),
         "VMR014 at line 5, column 1: expected a top-level `unit \"id\" {` block"},
        {"second_document", head_then("document {\n"),
         "VMR014 at line 5, column 1: expected a top-level `unit \"id\" {` block"},
        {"unnamed_unit", head_then("unit {\n"), "VMR014 at line 5, column 1: unit must be a named block"},
        {"unit_property", head_then("unit = \"x\"\n"), "VMR014 at line 5, column 1: unit must be a named block"},
        {"indented_unit", head_then("  unit \"a\" {\n"), "VMR004 at line 5, column 3: expected 0 spaces of indentation, found 2"},
        {"top_level_value_fault", head_then("k = \"\xC3\xA9\\q\"\n"), "VMR011 at line 5, column 7: invalid JSON escape `\\q`"},
        {"empty_unit", head_then("unit \"a\" {\n}\n"),
         "VMR008 at line 6, column 1: unit block is missing required field \"source\""},
        {"duplicate_source", unit_with("  source = \"s\"\n"), "VMR009 at line 7, column 3: duplicate field \"source\""},
        {"integer_source", head_then("unit \"a\" {\n  source = 1\n}\n"),
         "VMR017 at line 6, column 3: source requires a quoted string"},
        {"source_block", head_then("unit \"a\" {\n  source {\n"), "VMR014 at line 6, column 3: source must be a property"},
        {"duplicate_legacy_target", unit_with("  target = \"a\"\n  target = \"b\"\n"),
         "VMR009 at line 8, column 3: duplicate field \"target\""},
        {"duplicate_target_locale", unit_with("  target \"de\" {\n  }\n  target \"de\" {\n  }\n"),
         "VMR009 at line 9, column 3: duplicate target locale \"de\""},
        {"unnamed_target", unit_with("  target {\n"), "VMR014 at line 7, column 3: target must be a named block"},
        {"target_named_property", unit_with("  target \"de\" = \"x\"\n"),
         "VMR014 at line 7, column 3: target must be a named block"},
        {"capital_status", unit_with("  status = Approved\n"), "VMR013 at line 7, column 3: invalid status value \"Approved\""},
        {"quoted_status", unit_with("  status = \"approved\"\n"),
         "VMR017 at line 7, column 3: status requires a enum identifier"},
        {"duplicate_plural", unit_with("  plural {\n    variant = \"v\"\n  }\n  plural {\n"),
         "VMR009 at line 10, column 3: duplicate field \"plural\""},
        {"plural_property", unit_with("  plural = \"x\"\n"), "VMR014 at line 7, column 3: plural must be a block"},
        {"capital_field", unit_with("  Source = \"x\"\n"), "VMR010 at line 7, column 3: unknown field or block \"Source\" in unit"},
        {"unknown_in_target", unit_with("  target \"de\" {\n    foo = 1\n"),
         "VMR010 at line 8, column 5: unknown field or block \"foo\" in target"},
        {"duplicate_unit_extension", unit_with("  extension \"k\" = \"1\"\n  extension \"k\" = \"2\"\n"),
         "VMR009 at line 8, column 3: duplicate map key \"k\""},
        {"duplicate_target_text", unit_with("  target \"de\" {\n    text = \"a\"\n    text = \"b\"\n"),
         "VMR009 at line 9, column 5: duplicate field \"text\""},
        {"target_locale_quoting", unit_with("  target \"d\\te\\\"\" {\n  }\n  target \"d\\te\\\"\" {\n"),
         "VMR009 at line 9, column 3: duplicate target locale \"d\\te\\\"\""},
        {"hidden_characters_quoted", unit_with("  target \"a\\u0001\\u200b\\u0000\" {\n  }\n  target \"a\\u0001\\u200b\\u0000\" {\n"),
         "VMR009 at line 9, column 3: duplicate target locale \"a\\u{1}\\u{200b}\\0\""},
        {"duplicate_source_tag", unit_with("  tags {\n    source_tag \"1\" {\n      id = \"1\"\n      type = b.open\n    }\n"
                                           "    source_tag \"1\" {\n"),
         "VMR009 at line 12, column 5: duplicate source tag key \"1\""},
        {"duplicate_tag_in_target", unit_with("  target \"de\" {\n    tags {\n      tag \"x\" {\n        id = \"1\"\n"
                                              "        type = b.open\n      }\n      tag \"x\" {\n"),
         "VMR009 at line 13, column 7: duplicate tag key \"x\""},
        {"tag_in_unit_tags", unit_with("  tags {\n    tag \"x\" {\n"), "VMR010 at line 8, column 5: unknown field or block \"tag\" in tags"},
        {"source_parts_in_target_tags", unit_with("  target \"de\" {\n    tags {\n      source_parts {\n"),
         "VMR010 at line 9, column 7: unknown field or block \"source_parts\" in target tags"},
        {"unnamed_source_tag", unit_with("  tags {\n    source_tag {\n"),
         "VMR014 at line 8, column 5: source_tag must be a named block"},
        {"tag_without_id", unit_with("  tags {\n    source_tag \"1\" {\n      type = b.open\n    }\n"),
         "VMR008 at line 10, column 5: tag block is missing required field \"id\""},
        {"empty_tag", unit_with("  tags {\n    target_tag \"1\" {\n    }\n"),
         "VMR008 at line 9, column 5: tag block is missing required field \"id\""},
        {"tag_without_type", unit_with("  tags {\n    source_tag \"1\" {\n      id = \"1\"\n    }\n"),
         "VMR008 at line 10, column 5: tag block is missing required field \"type\""},
        {"member_name_type", unit_with("  tags {\n    source_tag \"1\" {\n      type = B_OPEN\n"),
         "VMR013 at line 9, column 7: invalid type value \"B_OPEN\""},
        {"quoted_type", unit_with("  tags {\n    source_tag \"1\" {\n      type = \"b.open\"\n"),
         "VMR017 at line 9, column 7: type requires a enum identifier"},
        {"quoted_position", unit_with("  tags {\n    source_tag \"1\" {\n      position = \"3\"\n"),
         "VMR017 at line 9, column 7: position requires a decimal integer"},
        {"duplicate_attribute", unit_with("  tags {\n    source_tag \"1\" {\n      attribute \"a\" = \"1\"\n"
                                          "      attribute \"a\" = \"2\"\n"),
         "VMR009 at line 10, column 7: duplicate map key \"a\""},
        {"duplicate_source_parts", unit_with("  tags {\n    source_parts {\n    }\n    source_parts {\n"),
         "VMR009 at line 10, column 5: duplicate field \"source_parts\""},
        {"parts_unknown_name", unit_with("  tags {\n    source_parts {\n      foo = \"x\"\n"),
         "VMR010 at line 9, column 7: unknown field or block \"foo\" in parts"},
        {"parts_unknown_name_integer", unit_with("  tags {\n    source_parts {\n      foo = 1\n"),
         "VMR017 at line 9, column 7: foo requires a quoted string"},
        {"parts_text_block", unit_with("  tags {\n    source_parts {\n      text {\n"),
         "VMR014 at line 9, column 7: text must be a property"},
        {"plural_without_variant", unit_with("  plural {\n    count = 2\n  }\n"),
         "VMR008 at line 9, column 3: plural block is missing required field \"variant\""},
        {"capital_category", unit_with("  plural {\n    category = Few\n"),
         "VMR013 at line 8, column 5: invalid category value \"Few\""},
        {"meta_unknown", unit_with("  meta {\n    bogus = 1\n"), "VMR010 at line 8, column 5: unknown field \"bogus\" in meta"},
        {"meta_integer_string", unit_with("  meta {\n    usage_count = \"1\"\n"),
         "VMR017 at line 8, column 5: usage_count requires a decimal integer"},
        {"comment_without_context", unit_with("  comment {\n  }\n"),
         "VMR008 at line 8, column 3: comment block is missing required field \"context\""},
        {"duplicate_origin", unit_with("  comment {\n    origin {\n    }\n    origin {\n"),
         "VMR009 at line 10, column 5: duplicate field \"origin\""},
        {"unknown_in_origin", unit_with("  comment {\n    origin {\n      who = \"x\"\n"),
         "VMR010 at line 9, column 7: unknown field or block \"who\" in origin"},
        {"unknown_in_context", unit_with("  next_context {\n    text = \"x\"\n"),
         "VMR010 at line 8, column 5: unknown field or block \"text\" in context"},
        {"duplicate_context_source", unit_with("  previous_context {\n    source = \"a\"\n    source = \"b\"\n"),
         "VMR009 at line 9, column 5: duplicate field \"source\""},
        {"duplicate_previous_context", unit_with("  previous_context {\n  }\n  previous_context {\n"),
         "VMR009 at line 9, column 3: duplicate field \"previous_context\""},
        {"unclosed_unit", head_then("unit \"a\" {\n  source = \"s\"\n"), "VMR015 at line 7, column 1: unclosed unit block"},
        {"unclosed_sub_block", unit_with("  meta {\n"), "VMR004 at line 8, column 1: closing brace for meta has the wrong indentation"},
        {"shallower_line_in_block", unit_with("  meta {\n  status = new\n"),
         "VMR004 at line 8, column 3: expected 4 spaces of indentation, found 2"},
        {"multibyte_label_then_fault", head_then("unit \"\xC3\xA9\" {\n  source = \"\xC3\xA9\\x\"\n"),
         "VMR011 at line 6, column 14: invalid JSON escape `\\x`"},
    };
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class MalformedInput : public ::testing::TestWithParam<std::tuple<FaultCase, std::size_t>> {};

TEST_P(MalformedInput, ReportsExactFault) {
    const auto& [fault, batch_size] = GetParam();
    ReadOutcome outcome = read_everything(fault.input, batch_size);
    ASSERT_TRUE(outcome.fault.has_value()) << "no fault for " << fault.name;
    EXPECT_EQ(*outcome.fault, fault.expected);
}

std::string case_name(const ::testing::TestParamInfo<MalformedInput::ParamType>& info) {
    return std::string(std::get<0>(info.param).name) + "_batch" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Preamble, MalformedInput,
                         ::testing::Combine(::testing::ValuesIn(preamble_cases()), ::testing::ValuesIn(k_batch_sizes)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Lexical, MalformedInput,
                         ::testing::Combine(::testing::ValuesIn(lexical_cases()), ::testing::ValuesIn(k_batch_sizes)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Units, MalformedInput,
                         ::testing::Combine(::testing::ValuesIn(unit_cases()), ::testing::ValuesIn(k_batch_sizes)),
                         case_name);

// Line length: the limit holds while a line is collected, a CR counts, and
// the column counts characters before the cut.
struct LongLineCase {
    const char* name;
    std::string line;
    std::optional<std::string> expected;  // nullopt: accepted
};

std::vector<LongLineCase> long_line_cases() {
    const std::size_t limit = k_max_line_bytes;
    std::string multibyte;
    for (std::size_t i = 0; i < limit / 2 + 1; ++i) multibyte += "\xC3\xA9";
    return {
        {"exactly_at_limit", "#" + std::string(limit - 1, 'a'), std::nullopt},
        {"one_byte_over", "#" + std::string(limit, 'a'), "VMR003 at line 3, column 1048577: line exceeds 1048576 bytes"},
        {"carriage_return_counts", "#" + std::string(limit - 1, 'a') + "\r",
         "VMR003 at line 3, column 1048577: line exceeds 1048576 bytes"},
        {"multibyte_column", "#" + multibyte, "VMR003 at line 3, column 524289: line exceeds 1048576 bytes"},
        {"invalid_before_cut", "#\xFF" + std::string(limit, 'a'), "VMR003 at line 3, column 2: line exceeds 1048576 bytes"},
    };
}

class LongLine : public ::testing::TestWithParam<LongLineCase> {};

TEST_P(LongLine, EnforcesLimit) {
    const LongLineCase& c = GetParam();
    std::string input = "@vemra 1\ndocument {\n" + c.line + "\n  source_locale = \"en\"\n}\n";
    ReadOutcome outcome = read_everything(input, 1);
    if (c.expected) {
        ASSERT_TRUE(outcome.fault.has_value());
        EXPECT_EQ(*outcome.fault, *c.expected);
    } else {
        EXPECT_FALSE(outcome.fault.has_value()) << *outcome.fault;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, LongLine, ::testing::ValuesIn(long_line_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Diagnostics, SpanCarriesByteOffsetsAndCode) {
    // The escape sits after a two-byte character: column 7, byte offset 7 within the line.
    std::string input = k_head + "k = \"\xC3\xA9\\q\"\n";
    ReadOutcome outcome = read_everything(input, 1);
    ASSERT_TRUE(outcome.diagnostic.has_value());
    const Error& d = *outcome.diagnostic;
    EXPECT_TRUE(d.is(DiagnosticKind::quoted_string));
    EXPECT_EQ(diagnostic_code(DiagnosticKind::quoted_string), "VMR011");
    EXPECT_EQ(d.span->start.line, 5u);
    EXPECT_EQ(d.span->start.column, 7u);
    EXPECT_EQ(d.span->start.byte_offset, k_head.size() + 7u);
    EXPECT_EQ(d.error_class(), ErrorClass::invalid_input);
}

TEST(Diagnostics, CodesAndTextForm) {
    Error d = point_diagnostic(DiagnosticKind::syntax, "expected identifier", SourcePosition{3, 7, 40});
    EXPECT_EQ(d.text(), "VMR014 at line 3, column 7: expected identifier");
    EXPECT_EQ(d.message, "expected identifier");
    EXPECT_EQ(diagnostic_code(DiagnosticKind::io), "VMR001");
    EXPECT_EQ(diagnostic_code(DiagnosticKind::value_kind), "VMR017");
    EXPECT_EQ(point_diagnostic(DiagnosticKind::io, "x", {1, 1, 0}).error_class(), ErrorClass::io_text);
    EXPECT_EQ(d.error_class(), ErrorClass::invalid_input);
}

TEST(Diagnostics, EntryFaultSpansTheContent) {
    std::string input = head_then("unit \"a\" {\n  source = \"s\"\n  bogus = \"x\"   \n}\n");
    ReadOutcome outcome = read_everything(input, 256);
    ASSERT_TRUE(outcome.diagnostic.has_value());
    const SourceSpan& span = *outcome.diagnostic->span;
    EXPECT_EQ(span.start.column, 3u);
    EXPECT_EQ(span.end.column, 14u);  // after the last non-space character
    EXPECT_EQ(span.end_offset - span.start_offset, std::string("bogus = \"x\"").size());
}

}  // namespace
}  // namespace vemra::line::testing
