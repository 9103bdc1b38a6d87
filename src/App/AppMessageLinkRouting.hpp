#pragma once

// Where the application sends the links message views cancel: web pages to the desktop's
// default browser, and a mailto link with a recipient to a new message from the signed-in
// account, as one the desktop hands over.

#include "ThreadDetail/MessagePage/MessageLinkRouting.hpp"

namespace quill {

class QuillpostApplication;

class AppMessageLinkRouting final : public MessageLinkRouting {
public:
    // `application` outlives this.
    explicit AppMessageLinkRouting(QuillpostApplication& application) : application_(application) {}

    void openWithSystem(const std::string& url) override;
    void openMailto(const std::string& url) override;

private:
    QuillpostApplication& application_;
};

}  // namespace quill
