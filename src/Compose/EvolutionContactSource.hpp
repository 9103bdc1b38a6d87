#pragma once

// The desktop's address books through Evolution Data Server: every enabled address book of
// the user's source registry, asked on the session bus. Without the service there is no
// access; that is logged once.

#include <memory>
#include <mutex>

#include "Compose/ContactSource.hpp"

namespace quill {

class EvolutionContactSource final : public ContactSource {
public:
    EvolutionContactSource();
    ~EvolutionContactSource() override;

    Access access() override;
    void enumerateContacts(const std::string& query, const std::function<bool(const SystemContact&)>& visit) override;

    // Seconds an address book may take to come up when it is first opened.
    static constexpr int kConnectSeconds = 1;

private:
    struct Registry;
    Registry* registry();

    std::mutex mutex_;
    std::unique_ptr<Registry> registry_;
    bool reportedUnavailable_ = false;
};

}  // namespace quill
