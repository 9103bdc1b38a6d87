/*
 * Feeds argument lists to the parser of the autofill helper's command line and checks the command
 * or the refusal that comes back. The result is a variant: a command on success, a string on
 * refusal. The accepting test unwraps it with std::get, which throws on a refusal and so fails the
 * test.
 */
#include <gtest/gtest.h>

#include "QuillpostAutoFill/AutoFillCommand.hpp"

using namespace quill;
using Kind = AutoFillCommand::Kind;

TEST(AutoFillCommand, ParsesTheFourRequests) {
    auto list = std::get<AutoFillCommand>(
        AutoFillCommand::parse({"list", "--service", "https://login.example.com/", "--service", "example.net"}));
    EXPECT_EQ(list.kind, Kind::list);
    // The identifier type follows from the value itself: the one with a scheme is a URL, the bare
    // host a domain. Order is kept.
    EXPECT_EQ(list.services,
              (std::vector<CredentialServiceIdentifier>{
                  {"https://login.example.com/", CredentialServiceIdentifier::IdentifierType::URL},
                  {"example.net", CredentialServiceIdentifier::IdentifierType::domain}}));

    auto request = std::get<AutoFillCommand>(AutoFillCommand::parse({"request", "--service", "a.example", "--type", "3"}));
    EXPECT_EQ(request.kind, Kind::request);
    EXPECT_EQ(request.request.type, 3);
    EXPECT_EQ(request.request.serviceIdentifier.identifier, "a.example");
    EXPECT_EQ(std::get<AutoFillCommand>(AutoFillCommand::parse({"request", "--service", "a.example"})).request.type, 0)
        << "a request without a type is not a one-time-code request";

    auto provide = std::get<AutoFillCommand>(AutoFillCommand::parse({"provide", "--record-id", "me@example.org:m1"}));
    EXPECT_EQ(provide.kind, Kind::provide);
    // No type was passed; provide sets 3 by itself, whereas request falls back to 0.
    EXPECT_EQ(provide.request.type, 3);
    EXPECT_EQ(provide.request.recordIdentifier, "me@example.org:m1");
    EXPECT_FALSE(provide.showsPicker());
    EXPECT_FALSE(std::get<AutoFillCommand>(AutoFillCommand::parse({"provide"})).request.recordIdentifier);

    EXPECT_EQ(std::get<AutoFillCommand>(AutoFillCommand::parse({"configure"})).kind, Kind::configure);
    EXPECT_EQ(std::get<AutoFillCommand>(AutoFillCommand::parse({"--help"})).kind, Kind::help);
}

TEST(AutoFillCommand, RefusesWhatNamesNoRequest) {
    // "3x" begins with a valid number, so the whole value has to parse. Two services are refused
    // for request although list accepts them.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"fill"},
        {"list", "--service"},
        {"list", "--type", "3"},
        {"request", "--service", "a", "--service", "b"},
        {"request", "--type", "three"},
        {"request", "--type", "3x"},
        {"provide", "--service", "a"},
        {"configure", "--service", "a"},
        {"list", "--record-id", "x"},
    };
    for (const auto& arguments : refused)
        EXPECT_TRUE(std::holds_alternative<std::string>(AutoFillCommand::parse(arguments)))
            << testing::PrintToString(arguments);
}
