#pragma once

// The forward's part reader in the browser engine, as the message reader reads a part: a
// hidden web view (an empty page, no network, page scripts off) parses each part with the
// engine's HTML5 parser, writes what it read as a closed subset of HTML, and reads that back in
// the block the forward sends it in, before a marker. A part goes as that HTML only when the
// marker stands after the block with nothing of the part around or in it and the block's
// words are the part's own; otherwise it goes as its words.
//
// Each forward reads its parts one after the other in an engine it holds alone, so that a
// forward waits only for its own parts; an engine no forward holds any more is kept for the
// next one. An engine runs in a process of its own, with a memory limit, and each part has its
// own bound: when the process ends (a crash, its memory limit) or a part gives no answer in
// time, that part has none (it goes as its words) and the forward's next part starts a new
// engine. A part goes into the engine, and its answer comes out, a chunk per main-loop turn,
// cut and joined on the worker pool: no turn handles more than a chunk of a part of any size.
// Main thread only.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <webkit/webkit.h>

#include "Compose/ForwardPartReader.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "ThreadDetail/GLib/GObjectRef.hpp"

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

    // The script that reads a part (a function body, run once the part's chunks were handed
    // in) and keeps the HTML or the words it read, to be handed out in chunks; it answers
    // "html", "words" or "none".
    static const char* script();

private:
    struct Engine;
    // An engine for a forward: the one an earlier forward left, or a new one.
    std::shared_ptr<Engine> take();
    // An engine a forward is done with: kept for the next forward, unless one is kept already.
    void keep(std::shared_ptr<Engine> engine);
    // One part, handed to `engine` in its chunks, as read there; none when the engine ended or
    // a bound passed.
    static Task<std::optional<ForwardPart>> readPart(std::shared_ptr<Engine> engine, std::vector<std::string> chunks,
                                                     Limits limits, Clock& clock);
    // One call of the function `body` in the engine's page, in the reader's own script world,
    // with `arguments` (a vardict GVariant, taken; or null): its answer when it is a string,
    // none when the engine ended or the call failed.
    static Task<std::optional<std::string>> call(std::shared_ptr<Engine> engine, const char* body, GVariant* arguments);

    Limits limits_;
    Clock* clock_;
    GObjectRef<WebKitWebContext> context_;
    // Every engine started, to be ended with the reader.
    std::vector<std::weak_ptr<Engine>> engines_;
    std::shared_ptr<Engine> kept_;
    // Held weakly by the readings: gone with the reader.
    std::shared_ptr<EngineForwardPartReader*> self_ = std::make_shared<EngineForwardPartReader*>(this);
};

}  // namespace quill
