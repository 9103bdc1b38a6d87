#pragma once

// The forward's part reader in the browser engine, as the message reader reads a part: one
// hidden web view of its own (an empty page, no network, page scripts off) parses each part
// with the engine's HTML5 parser, writes what it read as a closed subset of HTML, and reads
// that back in the block the forward sends it in, before a marker. A part goes as that HTML
// only when the marker stands after the block with nothing of the part around or in it and the
// block's words are the part's own; otherwise it goes as its words. The engine runs in a
// process of its own, with a memory limit, and reads one part at a time, each within its own
// bound: when the process ends (a crash, its memory limit) or a part gives no answer in time,
// that part has none (it goes as its words) and the next part starts a new engine. Parts are
// carried in and answers read on the worker pool. Main thread only.

#include <chrono>
#include <memory>
#include <string>

#include <webkit/webkit.h>

#include "Compose/ForwardPartReader.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/SerialTaskQueue.hpp"
#include "ThreadDetail/GObjectRef.hpp"

namespace quill {

class EngineForwardPartReader final : public ForwardPartReader {
public:
    struct Limits {
        // How long one part's reading may take.
        std::chrono::milliseconds partWithin{std::chrono::seconds(20)};
        // How long a new engine may take to load its empty page.
        std::chrono::milliseconds startWithin{std::chrono::seconds(20)};
        // The engine process's memory limit, in megabytes.
        unsigned memoryLimitMB = 1024;
    };

    EngineForwardPartReader();
    // The bounds are kept on `clock` (tests give a fake one).
    explicit EngineForwardPartReader(Limits limits, Clock& clock = monotonicClock());
    ~EngineForwardPartReader() override;
    EngineForwardPartReader(const EngineForwardPartReader&) = delete;
    EngineForwardPartReader& operator=(const EngineForwardPartReader&) = delete;

    Task<std::vector<std::optional<ForwardPart>>> read(std::vector<std::string> parts) override;

    // The script that reads a part (a function body of `part`, the JSON text of one string)
    // and answers the JSON text of {"html": …}, {"words": …} or null.
    static const char* script();

private:
    struct Engine;
    std::shared_ptr<Engine> engine();
    void drop(std::shared_ptr<Engine> engine);
    // The script's answer for one part; none when the engine ended or the part's bound passed.
    Task<std::optional<std::string>> readPart(std::string carried);

    Limits limits_;
    Clock* clock_;
    GObjectRef<WebKitWebContext> context_;
    std::shared_ptr<Engine> engine_;
    std::shared_ptr<SerialTaskQueue> turns_ = std::make_shared<SerialTaskQueue>();
    // Held weakly by the engine's signals and the timers: gone with the reader.
    std::shared_ptr<EngineForwardPartReader*> self_ = std::make_shared<EngineForwardPartReader*>(this);
};

}  // namespace quill
