// A picture attached to a user's prompt (an @file of the command line), as a run sends it.
#pragma once

#include <string>

namespace vesk {

// One image for a user message: base64 data and its MIME type, and the name of the file it was
// read from, which the interface shows; no request carries the name.
struct ImageAttachment {
    std::string data;
    std::string mimeType;
    std::string name = {};
};

} // namespace vesk
