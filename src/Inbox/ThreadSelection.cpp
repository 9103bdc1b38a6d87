/*
 * Keeps the set of ticked threads and changes it by clicks, drags and select-all. The displayed
 * ids give every range its order, and the row frames turn a pointer height into a row. Clicks with
 * Shift and drags both build on idsBetween, but a click adds to the live set while a drag
 * recomputes it from a snapshot. Frames are filtered by the ids displayed at that moment, so new
 * ids must be set before their frames. New ids leave the ticks alone until pruneToDisplayed runs.
 */
#include "Inbox/ThreadSelection.hpp"

#include <algorithm>
#include <cmath>

namespace quill {

void ThreadSelection::enter() {
    mode_ = SelectionMode::active;
    selected_.clear();
    anchor_.reset();
    resetDrag();
}

void ThreadSelection::exit() {
    mode_ = SelectionMode::inactive;
    selected_.clear();
    anchor_.reset();
    resetDrag();
}

void ThreadSelection::resetDrag() {
    dragAnchor_.reset();
    dragBase_.clear();
    dragOperation_.reset();
}

void ThreadSelection::toggle(const std::string& id) {
    if (!selected_.erase(id)) selected_.insert(id);
}

void ThreadSelection::handleTap(const std::string& id, bool shiftDown) {
    std::optional<std::set<std::string>> range;
    // An anchor that is no longer displayed yields no range, so such a Shift-click falls through
    // to a plain toggle.
    if (shiftDown && anchor_) range = idsBetween(*anchor_, id);
    if (range)
        selected_.insert(range->begin(), range->end());
    else
        toggle(id);
    anchor_ = id;
}

void ThreadSelection::updateDrag(const std::string& startId, double y) {
    // Snapshot and operation are fixed on the first movement and kept for the rest of the drag. A
    // second drag from the same row is recognised as new only if resetDrag ran in between.
    if (dragAnchor_ != startId) {
        dragAnchor_ = startId;
        dragBase_ = selected_;
        dragOperation_ = selected_.count(startId) ? DragSelectionOperation::remove : DragSelectionOperation::add;
    }
    std::string current = threadIdAt(y).value_or(startId);
    auto range = idsBetween(startId, current);
    if (!range) return;
    // Starting from the snapshot lets the range shrink again: with nothing ticked, dragging from A
    // to C ticks A, B and C, and moving back to B leaves only A and B.
    std::set<std::string> next = dragBase_;
    if (dragOperation_ == DragSelectionOperation::remove) {
        for (const auto& id : *range) next.erase(id);
    } else {
        next.insert(range->begin(), range->end());
    }
    selected_ = std::move(next);
}

void ThreadSelection::selectAll() {
    selected_ = std::set<std::string>(displayed_.begin(), displayed_.end());
    anchor_ = displayed_.empty() ? std::nullopt : std::optional<std::string>(displayed_.back());
}

void ThreadSelection::selectAllFromKeyboard() {
    if (displayed_.empty()) return;
    mode_ = SelectionMode::active;
    resetDrag();
    selectAll();
}

void ThreadSelection::updateRowFrames(const std::map<std::string, RowFrame>& frames) {
    frames_.clear();
    for (const auto& id : displayed_)
        if (auto it = frames.find(id); it != frames.end()) frames_.emplace(id, it->second);
}

void ThreadSelection::pruneToDisplayed() {
    std::set<std::string> shown(displayed_.begin(), displayed_.end());
    std::erase_if(selected_, [&](const std::string& id) { return !shown.count(id); });
}

std::optional<std::set<std::string>> ThreadSelection::idsBetween(const std::string& a, const std::string& b) const {
    auto i = std::find(displayed_.begin(), displayed_.end(), a);
    auto j = std::find(displayed_.begin(), displayed_.end(), b);
    if (i == displayed_.end() || j == displayed_.end()) return std::nullopt;
    // A range may be given bottom to top; after the swap j is still a real element, so j + 1 is a
    // valid end.
    if (j < i) std::swap(i, j);
    return std::set<std::string>(i, j + 1);
}

std::optional<std::string> ThreadSelection::threadIdAt(double y) const {
    std::vector<std::pair<const std::string*, RowFrame>> candidates;
    for (const auto& id : displayed_)
        if (auto it = frames_.find(id); it != frames_.end()) candidates.emplace_back(&id, it->second);
    if (candidates.empty()) return std::nullopt;
    for (const auto& [id, frame] : candidates)
        if (frame.minY <= y && y <= frame.maxY) return *id;
    if (y < candidates.front().second.minY) return *candidates.front().first;
    if (y > candidates.back().second.maxY) return *candidates.back().first;
    // Reached only for a y in a gap between rows. With rows at 0–40 and 50–90, y = 45 is 25 from
    // both centres, and the strict comparison keeps the upper row.
    const std::string* nearest = nullptr;
    double best = 0;
    for (const auto& [id, frame] : candidates) {
        double distance = std::fabs((frame.minY + frame.maxY) / 2 - y);
        if (!nearest || distance < best) {
            nearest = id;
            best = distance;
        }
    }
    return *nearest;
}

}  // namespace quill
