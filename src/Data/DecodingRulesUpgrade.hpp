#pragma once

#include <cstdint>
#include <optional>

namespace quill {

class ModelContainer;

// Mail stored under older decoding rules is fetched again. A listing fetches a thread in full
// only when its stored version differs from the listed one, and the draft sync a draft only
// when its message changed, so a thread or draft stored before a decoding mend would keep its
// old text for ever. For every account whose mail was stored under older rules than this
// build's (Account::currentDecodingRulesVersion), the stored versions of its threads and
// drafts are cleared once, so each is fetched and decoded again as it is listed, and the
// account is marked current. Where the later rules change only some stored messages (those
// of a sender at the null address stored without a name), only the threads holding one are.
// Nothing is deleted: the store still shows what it holds meanwhile.
// One transaction of its own context, logged; runs on the thread that opens the store, before
// anyone else holds the container. Throws the store's error unchanged; a failure changes nothing.
struct DecodingRulesUpgrade {
    struct Result {
        // The oldest version found.
        std::int64_t fromVersion = 0;
        std::int64_t threads = 0;
        std::int64_t drafts = 0;
    };

    DecodingRulesUpgrade() = delete;
    // None when every account was current.
    static std::optional<Result> run(ModelContainer& container);
};

}  // namespace quill
