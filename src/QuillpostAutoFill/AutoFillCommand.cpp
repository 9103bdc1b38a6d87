/*
 * Turns the helper's arguments into one command, or into a text that says why they make none. The
 * first argument chooses the kind; the rest are read as pairs of option and value, and the kind
 * decides which options are accepted. Parsing stops at the first problem, so one message is
 * returned at a time.
 */
#include "QuillpostAutoFill/AutoFillCommand.hpp"

#include <charconv>

namespace quill {

namespace {

CredentialServiceIdentifier serviceNamed(const std::string& text) {
    // Text with "://" in it counts as a URL and everything else as a domain, even a host followed
    // by a path.
    const bool isURL = text.find("://") != std::string::npos;
    return {text, isURL ? CredentialServiceIdentifier::IdentifierType::URL
                        : CredentialServiceIdentifier::IdentifierType::domain};
}

}  // namespace

const char* AutoFillCommand::usage() {
    return "Usage:\n"
           "  quillpost-autofill list --service SERVICE [--service SERVICE ...]\n"
           "  quillpost-autofill request --service SERVICE --type TYPE\n"
           "  quillpost-autofill provide --record-id ID [--type TYPE]\n"
           "  quillpost-autofill configure\n"
           "Prints one JSON result: {\"completed\":{\"code\":...}}, {\"configured\":true} or\n"
           "{\"cancelled\":{\"code\":0|1|101}}. Exit status 0 when completed or configured, 1 when\n"
           "the user cancelled, 2 otherwise. One-time-code requests are of type 3.\n";
}

std::variant<AutoFillCommand, std::string> AutoFillCommand::parse(const std::vector<std::string>& arguments) {
    AutoFillCommand command;
    if (arguments.empty()) return std::string("no request given");
    const std::string& verb = arguments[0];
    // A new command already has the kind help, so it is returned untouched and further arguments
    // are ignored.
    if (verb == "--help" || verb == "-h" || verb == "help") return command;
    if (verb == "list")
        command.kind = Kind::list;
    else if (verb == "request")
        command.kind = Kind::request;
    else if (verb == "provide")
        command.kind = Kind::provide;
    else if (verb == "configure")
        command.kind = Kind::configure;
    else
        return "unknown request \"" + verb + "\"";

    // A request without a type is of no type that the helper serves.
    command.request.type = command.kind == Kind::request ? 0 : CredentialRequest::kOneTimeCodeType;
    // Each turn consumes two arguments, one here and one by the ++i that fetches the value. For
    // "list --service S" the option is at 1, the value at 2, and the loop ends at 3.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        // Tested before the missing value, so a lone option after configure gets this message.
        if (command.kind == Kind::configure) return "configure takes no options";
        if (!hasValue) return option + " needs a value";
        const std::string& value = arguments[++i];
        if (option == "--service" && command.kind != Kind::provide) {
            if (command.kind == Kind::request && !command.services.empty()) return "a request names one service";
            command.services.push_back(serviceNamed(value));
            // With several services in a list, the request ends up holding the last one, while
            // `services` keeps them all in order.
            command.request.serviceIdentifier = command.services.back();
        } else if (option == "--type" && command.kind != Kind::list) {
            int type = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), type);
            // from_chars stops at the first character that does not fit, so "3x" parses as 3 but
            // leaves `end` short of the text's end. Empty text and numbers too large for an int
            // set the error.
            if (error != std::errc() || end != value.data() + value.size()) return "--type needs a number";
            command.request.type = type;
        } else if (option == "--record-id" && command.kind == Kind::provide) {
            command.request.recordIdentifier = value;
        } else {
            return "unknown option " + option + " for " + verb;
        }
    }
    return command;
}

}  // namespace quill
