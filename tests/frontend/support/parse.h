#pragma once
// A model text parsed for a test; a grammar error fails the test and gives an empty file.
#include "frontend/syntax/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvane::frontend::testing {

inline syntax::File parse_ok(std::string_view text, std::string_view file_name = "m.tvn") {
    syntax::ParseResult r = syntax::parse_model(text, file_name);
    EXPECT_TRUE(r.ok) << r.error;
    return std::move(r.file);
}

} // namespace corvane::frontend::testing
