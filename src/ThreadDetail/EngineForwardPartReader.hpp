#pragma once

// The forward's part reader in the browser engine, as the message reader reads a part: one
// hidden web view of its own (an empty page, no network, page scripts off) parses each part
// with the engine's HTML5 parser, writes what it read as a closed subset of HTML, and reads
// that back in the block the forward sends it in, before a marker. A part goes as that HTML
// only when the marker stands after the block with nothing of the part around or in it and the
// block's words are the part's own; otherwise it goes as its words. The engine runs in a
// process of its own: when it ends or gives no answer in time, the parts of that reading have
// none (they go as words) and the next reading starts a new one. Main thread only.

#include <chrono>
#include <memory>

#include "Compose/ForwardPartReader.hpp"

namespace quill {

class EngineForwardPartReader final : public ForwardPartReader {
public:
    explicit EngineForwardPartReader(std::chrono::milliseconds answerWithin = std::chrono::seconds(20));
    ~EngineForwardPartReader() override;
    EngineForwardPartReader(const EngineForwardPartReader&) = delete;
    EngineForwardPartReader& operator=(const EngineForwardPartReader&) = delete;

    Task<std::vector<std::optional<ForwardPart>>> read(std::vector<std::string> parts) override;

    // The script that reads the parts (a function body of `parts`, a JSON array of strings)
    // and answers a JSON array with, per part, {"html": …} or {"words": …}.
    static const char* script();

private:
    struct Engine;
    std::shared_ptr<Engine> engine();
    void drop(std::shared_ptr<Engine> engine);

    std::chrono::milliseconds answerWithin_;
    std::shared_ptr<Engine> engine_;
    // Held weakly by the engine's signals and the timers: gone with the reader.
    std::shared_ptr<EngineForwardPartReader*> self_ = std::make_shared<EngineForwardPartReader*>(this);
};

}  // namespace quill
