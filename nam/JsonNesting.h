#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace nam::json
{
/** Deepest nesting of arrays and objects a model file may use. Real files stay below
    twelve; the bound keeps recursive copies and parsers off the stack's limit and the
    nested-model copies linear in the file's size. */
constexpr int kMaxNesting = 64;

/** Throws ModelError when JSON text nests arrays or objects deeper than kMaxNesting.
    A plain scan, so it is safe on any input and runs before the parser. */
void checkNesting (std::string_view text, const std::string& what);

/** The same for a parsed value, walked without recursion. */
void checkNesting (const nlohmann::json& value, const std::string& what);
} // namespace nam::json
