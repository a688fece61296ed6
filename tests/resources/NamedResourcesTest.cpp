/*
 * Tests the embedded resource table only through its lookup functions. Unknown names must give a
 * null pointer and a size of 0, and each listed index must give a name that looks up to non-empty
 * bytes. Indices out of range must give null, and each name must keep to the characters the
 * mangling allows.
 */
#include "resources/NamedResources.h"

#include <gtest/gtest.h>

#include <string>

// The names include near misses, one a character short and one differing only in case, so the
// lookup must compare whole names exactly. Size starts at 12345 to show that it is reset to 0
// rather than left alone.
TEST (NamedResources, NullEmptyAndUnknownNamesGiveNothing)
{
    for (const char* name : { static_cast<const char*> (nullptr), "", "no_such_resource", "background_pn", "Background_png" })
    {
        int size = 12345;
        EXPECT_EQ (getNamedResource (name, size), nullptr) << (name == nullptr ? "null" : name);
        EXPECT_EQ (size, 0);
    }
}

TEST (NamedResources, EveryListedNameIsFoundWithItsBytes)
{
    for (int index = 0; index < getNumNamedResources(); ++index)
    {
        const std::string name = getNamedResourceName (index);
        // Starts at -1, so a lookup that left size untouched fails the size check.
        int size = -1;
        const char* data = getNamedResource (name.c_str(), size);
        EXPECT_NE (data, nullptr) << name;
        EXPECT_GT (size, 0) << name;
    }
    // Both indices just outside the range 0 to count - 1 must give null.
    EXPECT_EQ (getNamedResourceName (-1), nullptr);
    EXPECT_EQ (getNamedResourceName (getNumNamedResources()), nullptr);
}

TEST (NamedResources, NamesFollowTheFileNameMangling)
{
    // Every embedded name is made only of letters, digits and '_', and never starts
    // with a digit: "AMP1GAIN7.5.wav.nam" is found as "AMP1GAIN7_5_wav_nam".
    for (int index = 0; index < getNumNamedResources(); ++index)
    {
        const std::string name = getNamedResourceName (index);
        ASSERT_FALSE (name.empty());
        EXPECT_FALSE (std::isdigit (static_cast<unsigned char> (name.front()))) << name;
        for (const char c : name)
            EXPECT_TRUE (std::isalnum (static_cast<unsigned char> (c)) || c == '_') << name;
    }
}
