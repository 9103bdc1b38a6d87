/*
 * Lets thread actions run with no sync engine or application: what they ask for is logged, and the
 * answers are the ones a test has set. The environment owns the engine log and hands it out on
 * request, so a test scripts and reads the engine through the environment, with alerts and undo
 * offers collected beside it. The logs take no lock, so they are to be used from one thread.
 */
#pragma once

// The sync engine's thread changes and the application's alert and undo, as logs of calls
// with scripted answers, for the reader's action and view tests.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ThreadDetail/Conversation/ThreadActions.hpp"

namespace quill::test {

// The sync engine's thread changes as a log of calls with scripted answers.
class RecordingMutations : public ThreadMutations {
public:
    // One line per call in the order they ran, such as "archive t1" or "labels t1 +Label_a
    // -INBOX".
    std::vector<std::string> calls;
    // Shared by all the calls that return a bool, and read when the call runs, not when the action
    // was asked for. Loading a thread ignores it.
    bool answer = true;
    // Runs after the load is logged and before it ends, so a test can look at the state while
    // loading.
    std::function<void()> duringLoad;

    Task<void> loadThread(std::string threadId, std::string account) override {
        calls.push_back("load " + threadId + " " + account);
        if (duringLoad) duringLoad();
        co_return;
    }
    Task<bool> archiveThread(std::string id) override { co_return record("archive " + id); }
    Task<bool> reportSpam(std::string id) override { co_return record("spam " + id); }
    Task<bool> trashThread(std::string id) override { co_return record("trash " + id); }
    Task<bool> markThreadRead(std::string id) override { co_return record("read " + id); }
    Task<bool> markThreadUnread(std::string id) override { co_return record("unread " + id); }
    Task<bool> starThread(std::string id) override { co_return record("star " + id); }
    Task<bool> unstarThread(std::string id) override { co_return record("unstar " + id); }
    Task<bool> modifyThreadLabels(std::string id, std::vector<std::string> add, std::vector<std::string> remove) override {
        std::string call = "labels " + id;
        for (const auto& a : add) call += " +" + a;
        for (const auto& r : remove) call += " -" + r;
        co_return record(call);
    }

private:
    // The call is logged even when the answer is a failure, so tests can wait for failed calls
    // too.
    bool record(std::string call) {
        calls.push_back(std::move(call));
        return answer;
    }
};

class RecordingEnvironment : public ThreadActionEnvironment {
public:
    std::shared_ptr<RecordingMutations> engine = std::make_shared<RecordingMutations>();
    // Turning this off hides the engine from the actions but keeps its log and settings.
    bool hasEngine = true;
    std::optional<std::string> user = "me@example.test";
    std::vector<std::string> alerts;
    struct Undo {
        std::string title, failure;
        std::vector<ThreadUndoSnapshot> snapshots;
    };
    std::vector<Undo> undos;

    std::shared_ptr<ThreadMutations> mutations() override { return hasEngine ? engine : nullptr; }
    std::optional<std::string> currentUserEmail() const override { return user; }
    std::optional<std::string> currentSenderDisplayName() const override { return "Me"; }
    std::shared_ptr<ForwardPartReader> partReader;
    std::shared_ptr<ForwardPartReader> forwardPartReader() override { return partReader; }
    void presentSyncError(const std::string& sentence) override { alerts.push_back(sentence); }
    void registerUndo(const std::string& title, const std::string& failure, std::vector<ThreadUndoSnapshot> s) override {
        undos.push_back({title, failure, std::move(s)});
    }
};

}  // namespace quill::test
