#pragma once

#include <string>

namespace nam
{
/** Throws ModelError unless the text is a file version this kit reads (0.5.0 to 0.7.x). */
void checkVersion (const std::string& version);

/** True for 0.5.0 to 0.7.0; later 0.7.x files load but may use keys this kit ignores. */
bool isVersionFullySupported (const std::string& version);
} // namespace nam
