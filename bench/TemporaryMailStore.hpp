#pragma once

// A mail store file in a temporary folder of its own, with a context for the calling thread;
// the folder goes with it.

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "Data/MailStoreSchema.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill::bench {

struct TemporaryMailStore {
    std::filesystem::path dir;
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<ModelContext> context;

    TemporaryMailStore() {
        char pattern[] = "/tmp/quillpost-bench-XXXXXX";
        dir = mkdtemp(pattern);
        container = ModelContainer::open(dir / "mail.sqlite", mailStoreSchema());
        context = std::make_unique<ModelContext>(*container);
    }
    ~TemporaryMailStore() {
        context.reset();
        container.reset();
        std::filesystem::remove_all(dir);
    }
    TemporaryMailStore(const TemporaryMailStore&) = delete;
    TemporaryMailStore& operator=(const TemporaryMailStore&) = delete;
};

}  // namespace quill::bench
