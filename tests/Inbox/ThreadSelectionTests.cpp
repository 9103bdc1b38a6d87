/*
 * Exercises tap, drag and select-all behaviour of a thread selection, then the wording of bulk
 * action results and undo titles. The tap and drag tests walk tables of cases, building a fresh
 * eight-row selection per case and carrying its state from one step to the next. The select-all
 * test starts instead from a selection with nothing displayed and not yet entered. The text checks
 * share no state with the selection.
 */
#include <gtest/gtest.h>

#include "Inbox/BulkThreadAction.hpp"
#include "Inbox/ThreadSelection.hpp"

namespace quill {

namespace {

using Ids = std::set<std::string>;

// Rows "1" to "8", 40 points high, with a 4-point gap after each.
ThreadSelection eightRows() {
    ThreadSelection selection;
    std::vector<std::string> ids;
    std::map<std::string, ThreadSelection::RowFrame> frames;
    for (int i = 1; i <= 8; ++i) {
        ids.push_back(std::to_string(i));
        double top = (i - 1) * 44.0;
        frames[std::to_string(i)] = {top, top + 40};
    }
    // Has a frame but is absent from the displayed ids, so a drag to y = 5000 must end at row 8
    // even though this frame lies nearer.
    frames["gone"] = {1000, 1040};
    selection.setDisplayedIds(ids);
    selection.updateRowFrames(frames);
    selection.enter();
    return selection;
}

// Rows count from 1: row 7 starts at 6 * 44 = 264, so its middle is 284.
double middleOf(int row) { return (row - 1) * 44.0 + 20; }

}  // namespace

// The anchor follows the last tapped id, even when that tap unticks it. After 2 and shift-5 the
// anchor is 5, so shift-3 covers 3 to 5, which are already ticked, and moves the anchor to 3.
TEST(ThreadSelectionTest, ClicksAndShiftClicks) {
    struct Step {
        std::string id;
        bool shift;
        Ids selected;
        std::string anchor;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"click ticks and unticks", {{"2", false, {"2"}, "2"}, {"2", false, {}, "2"}}},
        {"shift adds the range and never unticks",
         {{"2", false, {"2"}, "2"}, {"5", true, {"2", "3", "4", "5"}, "5"}, {"3", true, {"2", "3", "4", "5"}, "3"}}},
        {"shift without an anchor toggles", {{"4", true, {"4"}, "4"}}},
        {"shift from an anchor no longer shown toggles", {{"gone", false, {"gone"}, "gone"}, {"3", true, {"gone", "3"}, "3"}}},
    };
    for (const auto& c : cases) {
        ThreadSelection selection = eightRows();
        for (const auto& step : c.steps) {
            selection.handleTap(step.id, step.shift);
            EXPECT_EQ(selection.selectedIds(), step.selected) << c.name << " after " << step.id;
            EXPECT_EQ(selection.anchor(), step.anchor) << c.name;
        }
    }
}

// The start row picks the operation: an unticked one adds the range, a ticked one removes it. With
// 3, 4, 5 and 8 ticked, dragging from 4 to 6 removes 4 to 6 and leaves 3 and 8.
TEST(ThreadSelectionTest, DragsRebuildFromTheSelectionAtTheirStart) {
    struct Move {
        double y;
        Ids selected;
    };
    struct Case {
        const char* name;
        Ids before;
        std::string start;
        std::vector<Move> moves;
    };
    const Case cases[] = {
        {"from an unticked row",
         {"1"},
         "4",
         {{middleOf(7), {"1", "4", "5", "6", "7"}},
          {middleOf(5), {"1", "4", "5"}},
          {middleOf(2), {"1", "2", "3", "4"}}}},
        {"from a ticked row unticks the range", {"3", "4", "5", "8"}, "4", {{middleOf(6), {"3", "8"}}}},
        {"above the first and below the last row", {}, "3", {{-50, {"1", "2", "3"}}, {5000, {"3", "4", "5", "6", "7", "8"}}}},
        // The gap between rows 2 and 3 runs from 84 to 88; its middle is as near to both centres.
        {"a gap counts as the nearer row, the upper on a tie", {}, "1", {{85.9, {"1", "2"}}, {86, {"1", "2"}}, {87.9, {"1", "2", "3"}}}},
    };
    for (const auto& c : cases) {
        ThreadSelection selection = eightRows();
        selection.setSelectedIds(c.before);
        // The moves share one drag, so pulling back from row 7 to row 5 must drop 6 and 7 again
        // while keeping row 1, ticked beforehand.
        for (const auto& move : c.moves) {
            selection.updateDrag(c.start, move.y);
            EXPECT_EQ(selection.selectedIds(), move.selected) << c.name << " at " << move.y;
        }
        selection.resetDrag();
        EXPECT_FALSE(selection.dragOperation()) << c.name;
    }
}

TEST(ThreadSelectionTest, SelectAllAndLeavingForgetTheSelection) {
    ThreadSelection selection;
    selection.selectAllFromKeyboard();  // nothing displayed: nothing happens
    EXPECT_FALSE(selection.isActive());
    selection.setDisplayedIds({"a", "b", "c"});
    // Also turns selection mode on, with no enter() first, and leaves the anchor on the last
    // displayed id.
    selection.selectAllFromKeyboard();
    EXPECT_TRUE(selection.isActive());
    EXPECT_EQ(selection.selectedIds(), (Ids{"a", "b", "c"}));
    EXPECT_EQ(selection.anchor(), "c");
    selection.exit();
    selection.enter();
    EXPECT_TRUE(selection.selectedIds().empty());
    EXPECT_FALSE(selection.anchor());
    EXPECT_GT(ThreadSelection::kDragThreshold, 5.9);
}

TEST(BulkThreadActionTextTest, MessagesAndUndoTitles) {
    auto result = [](std::int64_t ok, std::int64_t failed) {
        BulkOperationResult r;
        r.successCount = ok;
        r.failureCount = failed;
        return r;
    };
    EXPECT_EQ(BulkThreadActionText::resultMessage(result(1, 0), "Completed for"), "Completed for 1 thread");
    EXPECT_EQ(BulkThreadActionText::resultMessage(result(7, 0), "Completed for"), "Completed for 7 threads");
    // The total is successes plus failures, here 3 + 2 = 5. This form keeps the plural even for a
    // total of one, as the next check shows.
    EXPECT_EQ(BulkThreadActionText::resultMessage(result(3, 2), "Completed for"), "Completed for 3 of 5 threads (2 failed)");
    EXPECT_EQ(BulkThreadActionText::resultMessage(result(0, 1), "Completed for"), "Completed for 0 of 1 threads (1 failed)");
    EXPECT_EQ(BulkThreadActionText::undoTitle("Archived", 1), "Archived 1 thread");
    EXPECT_EQ(BulkThreadActionText::undoTitle("Archived", 12), "Archived 12 threads");
    EXPECT_EQ(BulkThreadActionText::undoTitle("Archived", 0), "Archived 0 threads");
    EXPECT_EQ(BulkThreadActionText::trashUndoTitle(1), "Moved 1 thread to trash");
    EXPECT_EQ(BulkThreadActionText::trashUndoTitle(4), "Moved 4 threads to trash");
}

}  // namespace quill
