/*
 * Pairs the current undo offer with an expiry timer filed under the same id. Expiry, undo,
 * dismissal, replacement and account change all go through remove, which cancels the timer and
 * clears the offer.
 */
#include "Shared/UndoActionCenter.hpp"

#include "Platform/Concurrency/Executor.hpp"
#include "Shared/UUID.hpp"

namespace quill {

UndoActionCenter::UndoActionCenter(Clock& clock) : clock_(clock) {}

UndoActionCenter::~UndoActionCenter() {
    *self_ = nullptr;
    // The shared pointer is nulled first, so an expiry already posted to the main actor finds no
    // centre.
    for (const auto& [id, timer] : expirationTasks_) clock_.cancel(timer);
}

void UndoActionCenter::schedule(std::string title, Clock::Duration duration, std::function<Task<void>()> undo) {
    UndoAction action{makeUUIDString(), std::move(title), std::move(undo)};
    if (currentItem.get()) remove(currentItem.get()->id);
    // Copied before the action is moved away, since the timer and the map both need it.
    std::string id = action.id;
    currentItem = std::move(action);
    // The timer fires on the clock's thread; the removal itself happens on the main actor.
    // An expiry that lost the race against a replacement finds another id and does nothing.
    std::weak_ptr<UndoActionCenter*> weak = self_;
    Clock::TimerId timer = clock_.schedule(duration, [weak, id] {
        mainActor().post([weak, id] {
            if (auto self = weak.lock(); self && *self) (*self)->remove(id);
        });
    });
    expirationTasks_[id] = timer;
}

void UndoActionCenter::remove(const std::string& id) {
    if (auto it = expirationTasks_.find(id); it != expirationTasks_.end()) {
        clock_.cancel(it->second);
        expirationTasks_.erase(it);
    }
    // Cleared last: id may refer to the string inside the current item, which this assignment
    // destroys.
    if (currentItem.get() && currentItem.get()->id == id) currentItem = std::nullopt;
}

void UndoActionCenter::undo(const std::string& id) {
    if (!currentItem.get() || currentItem.get()->id != id) return;
    // Copied out because remove destroys the stored action before it is run.
    auto action = currentItem.get()->undo;
    remove(id);
    if (!action) return;
    spawnDetached([action = std::move(action)]() -> Task<void> { co_await action(); });
}

void UndoActionCenter::dismiss(const std::string& id) {
    if (!currentItem.get() || currentItem.get()->id != id) return;
    remove(id);
}

void UndoActionCenter::dropForAccountChange() {
    if (currentItem.get()) remove(currentItem.get()->id);
}

}  // namespace quill
