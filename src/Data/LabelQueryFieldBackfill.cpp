/*
 * Finds the rows whose derived fields are behind, recomputes them from the label text and messages
 * already stored, and saves all of it once.
 */
#include "Data/LabelQueryFieldBackfill.hpp"

#include "Data/GmailMessage.hpp"
#include "Data/GmailThread.hpp"
#include "Data/ThreadQueries.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill {

void LabelQueryFieldBackfill::run(ModelContainer& container) {
    ModelContext context(container);
    // A thread qualifies on either version, so one whose labels are current but whose row summary
    // is older has both recomputed.
    auto threads = context.fetch<GmailThread>(
        {.predicate = Predicate("\"labelQueryFieldsVersion\" < 1 OR \"rowSummaryVersion\" < ?",
                                GmailThread::currentRowSummaryVersion)});
    auto messages = context.fetch<GmailMessage>({.predicate = Predicate("\"labelQueryFieldsVersion\" < 1")});
    // Messages first, so the summaries see the trash flags of this run.
    for (auto& message : messages) {
        message.refreshLabelQueryFields();
        context.update(message);
    }
    // The label flags are refreshed before the summary, and each thread is staged with update once
    // both are done.
    for (auto& thread : threads) {
        thread.refreshLabelQueryFields();
        ThreadQueries::refreshRowSummary(context, thread);
        context.update(thread);
    }
    if (!threads.empty() || !messages.empty()) context.save();
}

}  // namespace quill
