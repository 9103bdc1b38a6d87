#pragma once

// The links message views hand on, recorded instead of reaching a browser or a composer.

#include <string>
#include <vector>

#include "ThreadDetail/MessagePage/MessageLinkRouting.hpp"

namespace quill::test {

class RecordingLinkRouting : public MessageLinkRouting {
public:
    std::vector<std::string> system;
    std::vector<std::string> mailto;

    void openWithSystem(const std::string& url) override { system.push_back(url); }
    void openMailto(const std::string& url) override { mailto.push_back(url); }
};

}  // namespace quill::test
