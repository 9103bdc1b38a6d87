#pragma once

// The helper's command line: one request per run.
//   list --service S [--service S …]     the picker for these services
//   request --service S --type N         the picker for the request's service (one-time codes: type 3)
//   provide --record-id ID [--type N]    the named code without interaction
//   configure                            the empty picker with "Done"; the code file is never opened

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "QuillpostAutoFill/CredentialProviderViewController.hpp"

namespace quill {

struct AutoFillCommand {
    enum class Kind { list, request, provide, configure, help };
    Kind kind = Kind::help;
    std::vector<CredentialServiceIdentifier> services;
    CredentialRequest request;

    // Whether the request shows the picker (and so needs a display).
    bool showsPicker() const {
        return kind == Kind::list || kind == Kind::configure ||
               (kind == Kind::request && request.type == CredentialRequest::kOneTimeCodeType);
    }

    // The command, or the reason the arguments make none.
    static std::variant<AutoFillCommand, std::string> parse(const std::vector<std::string>& arguments);
    static const char* usage();
};

}  // namespace quill
