/*
 * Bounds how deeply arrays and objects nest, both on raw text before parsing and on a parsed
 * value, in each case without recursion.
 */
#include "nam/JsonNesting.h"

#include "nam/ModelError.h"

#include <utility>
#include <vector>

namespace nam::json
{
namespace
{
ModelError tooDeep (const std::string& what)
{
    return ModelError (what + ": JSON nested deeper than " + std::to_string (kMaxNesting) + " levels");
}
} // namespace

void checkNesting (std::string_view text, const std::string& what)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char ch : text)
    {
        // Brackets inside strings do not count. A backslash makes the next character part of the
        // string, so an escaped quote does not end it.
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (ch == '\\')
                escaped = true;
            else if (ch == '"')
                inString = false;
        }
        else if (ch == '"')
            inString = true;
        else if (ch == '[' || ch == '{')
        {
            if (++depth > kMaxNesting)
                throw tooDeep (what);
        }
        else if (ch == ']' || ch == '}')
            --depth;
    }
}

void checkNesting (const nlohmann::json& value, const std::string& what)
{
    std::vector<std::pair<const nlohmann::json*, int>> pending { { &value, 0 } };
    while (! pending.empty())
    {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (! node->is_structured())
            continue;
        // A structured node at depth d opens level d + 1, the same count as the text scan: 64
        // nested arrays pass, and 65 throw.
        if (depth + 1 > kMaxNesting)
            throw tooDeep (what);
        for (const auto& child : *node)
            if (child.is_structured())
                pending.emplace_back (&child, depth + 1);
    }
}
} // namespace nam::json
