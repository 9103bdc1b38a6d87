/*
 * Finds verification codes in unread inbox mail, stores them and passes the stored list on to the
 * observers, the new-code callback and, in native mode, the identity store. Two paths fill the
 * list: refresh() rebuilds it from a fetch, receive() merges a batch already at hand; both then
 * publish, announce and register in that order. File and mail work runs as jobs on `storeActor_`,
 * and the results are applied after the await. clear() raises `generation_`; work begun under an
 * older number compares it after an await and stops, so it cannot publish a stale list.
 */
#include "AutoFill/VerificationCodeAutoFill.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "AutoFill/RegistryCredentialIdentityStore.hpp"
#include "AutoFill/VerificationCodeDetector.hpp"
#include "Data/Account.hpp"
#include "Data/MessageQueries.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Concurrency/SpawnAndWait.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Platform/Time/Date.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace quill {

namespace {

const Logger& codeDeliveryLog() {
    static const Logger logger("CodeDelivery");
    return logger;
}

// The outcome of one job on the store executor: its value, or the failure's description.
template <class T>
struct Attempt {
    std::optional<T> value;
    std::optional<std::string> failure;
};

// Turns a std::exception into a value, so a job hands its failure back as text and the caller
// decides what to publish. The job must return something: the clearing jobs return true only to
// fill `value`.
template <class F, class T = std::invoke_result_t<F&>>
Attempt<T> attempt(F&& fn) {
    try {
        return {fn(), std::nullopt};
    } catch (const std::exception& e) {
        return {std::nullopt, std::string(e.what())};
    }
}

// Called inside the executor's jobs, since opening the store may do file I/O.
VerificationCodeStore takeStore(const std::optional<VerificationCodeStore>& storeOverride, const AppInfo& appInfo) {
    if (storeOverride) return *storeOverride;
    return VerificationCodeStore::forApplication(appInfo);
}

// Fetch, detect and replace in one job: nothing can come between the fetch and the write.
std::vector<VerificationCode> rebuild(const VerificationCodeStore& store, ModelContainer& container,
                                      const std::string& accountEmail) {
    std::vector<VerificationCode> found;
    {
        // The block ends the context's life before the store file is written.
        ModelContext context(container);
        MessageQueries::forEachUnreadInboxMessage(context, accountEmail, [&](const auto& message) {
            std::optional<std::string> senderName;
            if (message.senderName) senderName = std::string(*message.senderName);
            // HTML is converted only when there is no plain text. A message with neither is still
            // examined with an empty body, because its subject and sender go to the detector too.
            std::string body = message.bodyPlainText ? std::string(*message.bodyPlainText)
                               : message.bodyHTML    ? VerificationCodeDetector::plainText(*message.bodyHTML)
                                                     : std::string();
            auto code = VerificationCodeDetector::detect(std::string(message.messageId), accountEmail, senderName,
                                                         std::string(message.senderEmail), std::string(message.subject),
                                                         body, secondsSinceReferenceDate(message.internalDate));
            if (code) found.push_back(std::move(*code));
        });
    }
    // The list the store returns, not `found`, is what the caller publishes.
    return store.replace(found);
}

}  // namespace

VerificationCodeAutoFill::VerificationCodeAutoFill(std::optional<VerificationCodeStore> store)
    : VerificationCodeAutoFill(std::move(store), Environment{}) {}

// A null member of the environment falls back to the process-wide object. `self_` holds a plain
// pointer to this publisher; work that may finish after its end keeps only a weak reference to it.
VerificationCodeAutoFill::VerificationCodeAutoFill(std::optional<VerificationCodeStore> store, Environment environment)
    : storeOverride_(std::move(store)),
      defaults_(environment.defaults ? environment.defaults : &UserDefaults::standard()),
      appInfo_(environment.appInfo ? environment.appInfo : &AppInfo::shared()),
      identityStore_(environment.identityStore ? std::move(environment.identityStore)
                                               : std::make_shared<RegistryCredentialIdentityStore>()),
      self_(std::make_shared<VerificationCodeAutoFill*>(this)) {}

// Runs before the members are destroyed, so a clearing result that arrives later finds the weak
// reference expired and does not call finishClear().
VerificationCodeAutoFill::~VerificationCodeAutoFill() { self_.reset(); }

std::function<VerificationCodeStore()> VerificationCodeAutoFill::storeOpener() const {
    return [storeOverride = storeOverride_, appInfo = appInfo_] { return takeStore(storeOverride, *appInfo); };
}

bool VerificationCodeAutoFill::supportsNativeAutoFill(const AppInfo& appInfo) {
    return appInfo.isEnabled(kNativeAutoFillKey);
}

bool VerificationCodeAutoFill::nativeMode() const { return supportsNativeAutoFill(*appInfo_); }

bool VerificationCodeAutoFill::isEnabled() const { return defaults_->boolValue(kEnabledDefaultsKey).value_or(true); }

Subscription VerificationCodeAutoFill::observeSwitch(std::function<void()> fn) const {
    return defaults_->observe(kEnabledDefaultsKey, [fn = std::move(fn)](const std::string&) { fn(); });
}

// MARK: refresh

Task<void> VerificationCodeAutoFill::refresh(std::shared_ptr<ModelContainer> container,
                                             std::optional<std::string> accountEmail, bool isDemoMode) {
    // A waiting request is overwritten, not queued: if B and C arrive while A runs, only C
    // follows. Their callers return at the next check without waiting for a pass.
    pendingRefresh_ = RefreshRequest{std::move(container), std::move(accountEmail), isDemoMode};
    if (isRefreshing_) co_return;
    isRefreshing_ = true;
    // Were the loop part of the caller's task, a caller torn down mid-pass (a closed settings
    // window, a stopped poll) would take it along with `isRefreshing` still set, and every
    // later refresh would return at once.
    try {
        co_await spawnAndWait(refreshLoop_, [this] { return refreshLoop(); });
    } catch (const Cancelled&) {
    }
}

Task<void> VerificationCodeAutoFill::refreshLoop() {
    while (pendingRefresh_) {
        RefreshRequest request = std::move(*pendingRefresh_);
        // Emptied before the await, so a request that arrives during the pass is told apart from
        // the one being served and gives the loop another turn.
        pendingRefresh_.reset();
        co_await runRefreshPass(std::move(request));
    }
    // Nothing suspends between the loop's last test and this line, so no request can slip in
    // between and be left without a loop.
    isRefreshing_ = false;
}

Task<void> VerificationCodeAutoFill::runRefreshPass(RefreshRequest request) {
    // A cancelled pass stops where a check or an await sees it; the loop itself goes on, so
    // `isRefreshing` always falls back to false.
    try {
        co_await refreshPass(std::move(request));
    } catch (const Cancelled&) {
    }
}

Task<void> VerificationCodeAutoFill::refreshPass(RefreshRequest request) {
    // Taken before the first await: a clear() at any later suspension makes the numbers differ.
    const int started = generation_;
    const CancellationToken token = co_await currentToken();
    if (generation_ != started || token.isCancelled()) co_return;

    // With the switch off, in demo mode, or without a mail store or account, the pass does not
    // just skip its work: it empties the stored list and withdraws the identities.
    if (!isEnabled() || request.isDemoMode || !request.container || !request.accountEmail) {
        auto cleared = co_await storeActor_.run([storeOverride = storeOverride_, appInfo = appInfo_] {
            return attempt([&] {
                takeStore(storeOverride, *appInfo).clear();
                return true;
            });
        });
        // A clear() meanwhile has queued its own clearing, which lands after this one.
        if (generation_ != started) co_return;
        // On failure the codes in memory stay as they are, since the file may still hold them.
        if (cleared.failure) {
            errorMessage = cleared.failure;
            co_return;
        }
        availableCodes = std::vector<VerificationCode>{};
        co_await withdrawIdentities(started);
        co_return;
    }

    // The job owns copies of all it needs, including a share of the container, so the mail store
    // stays open until the fetch is done.
    auto rebuilt = co_await storeActor_.run(
        [storeOverride = storeOverride_, appInfo = appInfo_, container = request.container, account = *request.accountEmail] {
            return attempt([&] { return rebuild(takeStore(storeOverride, *appInfo), *container, account); });
        });
    // The file needs no repair here: a clear() made meanwhile queued its job behind this one. Only
    // the list in memory must be kept from filling again.
    if (generation_ != started) co_return;
    if (rebuilt.failure) {
        errorMessage = rebuilt.failure;
        co_return;
    }
    // Published without testing the switch, because code() tests it for each answer. Announcing
    // and registering reach outside the publisher, so they wait for the check that follows.
    availableCodes = *rebuilt.value;
    if (generation_ != started || !isEnabled() || token.isCancelled()) co_return;
    // Reset before the registration, so that a failure text left by that step survives the pass.
    errorMessage = std::nullopt;
    co_await notifyNewCodes(*rebuilt.value);
    // The callback may have suspended for a while, so everything that can end the pass is tested
    // again.
    if (generation_ != started || !isEnabled() || token.isCancelled()) co_return;
    co_await registerIdentitiesReportingFailure(started);
}

// MARK: hand-over

Task<void> VerificationCodeAutoFill::receive(VerificationCodeUpdate update) {
    try {
        co_await receiveUpdate(std::move(update));
    } catch (const Cancelled&) {
    }
}

Task<void> VerificationCodeAutoFill::receiveUpdate(VerificationCodeUpdate update) {
    // A batch that arrives while the switch is off is dropped; a later refresh with the switch on
    // reads the unread mail anyway.
    if (!isEnabled()) co_return;
    const int started = generation_;
    auto merged = co_await storeActor_.run(
        [storeOverride = storeOverride_, appInfo = appInfo_, codes = update.codes, replaced = update.replacedIDs] {
            return attempt([&] { return takeStore(storeOverride, *appInfo).merge(codes, replaced); });
        });
    if (generation_ != started) co_return;
    if (merged.failure) {
        errorMessage = merged.failure;
        co_return;
    }
    availableCodes = *merged.value;
    errorMessage = std::nullopt;
    // Batches without codes would only blur the timing. The difference is in seconds, so a delay
    // of 0.25 is logged as 250 ms.
    if (!update.codes.empty()) {
        const double milliseconds =
            std::chrono::duration<double>(std::chrono::system_clock::now() - update.savedAt).count() * 1000.0;
        codeDeliveryLog().info("Incoming code cache ready %{public}f ms after mail save", milliseconds);
    }
    // The merged list also holds codes from earlier batches. With a, b and c in the list and c and
    // d in `replacedIDs`, only c goes on to the announcement.
    std::vector<VerificationCode> fresh;
    for (const auto& code : *merged.value)
        if (update.replacedIDs.contains(code.id())) fresh.push_back(code);
    co_await notifyNewCodes(std::move(fresh));
    if (generation_ != started || !isEnabled()) co_return;
    co_await registerIdentitiesReportingFailure(started);
}

// MARK: announcing

Task<void> VerificationCodeAutoFill::notifyNewCodes(std::vector<VerificationCode> codes) {
    std::vector<VerificationCode> fresh;
    for (const auto& code : codes)
        if (!notifiedCodes_.contains(code.id())) fresh.push_back(code);
    // Recorded before the callback is awaited, so an overlapping refresh() or receive() does not
    // announce the same code again. With a already recorded, a list of a and b passes on b alone.
    // The ids count as announced even when no callback is set or it fails.
    for (const auto& code : fresh) notifiedCodes_.insert(code.id());
    if (fresh.empty() || !onNewCodes) co_return;
    // The owner may replace the callback while it runs.
    auto callback = onNewCodes;
    try {
        co_await callback(std::move(fresh));
    } catch (const Cancelled&) {
        // Cancellation must reach the caller, otherwise the pass would go on to register
        // identities.
        throw;
    } catch (const std::exception&) {
        // Announcing never fails the publisher's work.
    }
}

void VerificationCodeAutoFill::removeConsumedCode(const std::string& id) {
    // Edited as a copy and assigned back whole, since the observable is changed by assignment.
    std::vector<VerificationCode> kept = availableCodes.get();
    std::erase_if(kept, [&](const VerificationCode& code) { return code.id() == id; });
    availableCodes = std::move(kept);
}

// MARK: identities

Task<void> VerificationCodeAutoFill::registerIdentities(int generation) {
    // Outside the native mode the identity store is not touched at all, not even to ask for its
    // state.
    if (!nativeMode()) {
        isProviderEnabled = false;
        co_return;
    }
    const bool enabled = co_await storeActor_.run([identities = identityStore_] { return identities && identities->isEnabled(); });
    // Set ahead of the checks, so the observed state is current even when the registration stops
    // here.
    isProviderEnabled = enabled;
    const CancellationToken token = co_await currentToken();
    if (generation != generation_ || !isEnabled() || token.isCancelled() || !enabled) co_return;
    // The list is read afresh, so a code the helper used meanwhile is not registered.
    co_await storeActor_.run([storeOverride = storeOverride_, appInfo = appInfo_, identities = identityStore_] {
        // Reading the codes and writing the identities share one job, so no other store operation
        // falls between them. Failures are not caught here; registerIdentitiesReportingFailure()
        // turns them into the message.
        std::vector<CredentialIdentity> entries;
        for (const auto& code : takeStore(storeOverride, *appInfo).available()) entries.push_back(code.identity());
        identities->replaceCredentialIdentityEntries(entries);
    });
}

// A failed registration comes after the list was stored and announced: it only leaves its text.
Task<void> VerificationCodeAutoFill::registerIdentitiesReportingFailure(int generation) {
    try {
        co_await registerIdentities(generation);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        errorMessage = std::string(e.what());
    }
}

// Last step of a clearing pass. The state is asked for only in native mode; otherwise `enabled`
// stays false and no identity is removed.
Task<void> VerificationCodeAutoFill::withdrawIdentities(int generation) {
    bool enabled = false;
    if (nativeMode())
        enabled = co_await storeActor_.run([identities = identityStore_] { return identities && identities->isEnabled(); });
    isProviderEnabled = enabled;
    const CancellationToken token = co_await currentToken();
    if (generation != generation_ || token.isCancelled()) co_return;
    if (!enabled) {
        // The file was cleared and there is nothing to withdraw, so a text from an earlier failure
        // no longer applies.
        errorMessage = std::nullopt;
        co_return;
    }
    auto removed = co_await storeActor_.run([identities = identityStore_] {
        return attempt([&] {
            identities->removeAllCredentialIdentities();
            return true;
        });
    });
    // Covers both outcomes: success leaves `failure` empty, which erases an older text.
    errorMessage = removed.failure;
}

// MARK: clear

void VerificationCodeAutoFill::clear() {
    // Makes passes in flight stop at their next comparison. Dropping the waiting request as well
    // keeps the loop from refilling the list right after.
    ++generation_;
    pendingRefresh_.reset();
    // A count, not a flag: after two quick calls it goes 2, 1, 0, and isClearing() stays true
    // until the second has finished.
    ++clearsInFlight_;
    // Queued at once, so it lands after every store operation asked for before it and
    // before any asked for after it.
    std::weak_ptr<VerificationCodeAutoFill*> weak = self_;
    storeActor_.post([storeOverride = storeOverride_, appInfo = appInfo_, weak] {
        auto cleared = attempt([&] {
            takeStore(storeOverride, *appInfo).clear();
            return true;
        });
        // The observables belong to the main actor, so the result travels back there before
        // anything is published.
        mainActor().post([weak, failure = cleared.failure] {
            if (auto self = weak.lock()) (*self)->finishClear(failure);
        });
    });
}

void VerificationCodeAutoFill::finishClear(std::optional<std::string> failure) {
    // Lowered on failure too, or isClearing() would stay true for good. The list in memory is
    // emptied only on success, so it does not claim more than the file.
    --clearsInFlight_;
    if (failure) {
        errorMessage = std::move(failure);
        return;
    }
    availableCodes = std::vector<VerificationCode>{};
    errorMessage = std::nullopt;
}

// MARK: per-thread lookup

bool VerificationCodeAutoFill::isEligible(const GmailMessage& message, const std::optional<PersistentID<Account>>& account) {
    // An unknown owner on either side makes the message ineligible; it does not match everything.
    return account && message.account && *message.account == *account && message.isInInbox && !message.isRead &&
           !message.isInSpam && !message.isInTrash;
}

std::optional<VerificationCode> VerificationCodeAutoFill::code(const ThreadCodeSource& source) const {
    if (!isEnabled()) return std::nullopt;
    if (!source.thread.account || !source.accountEmail) return std::nullopt;
    const std::string& address = *source.accountEmail;
    std::set<std::string> eligibleIds;
    for (const auto& message : source.messages)
        if (isEligible(message, source.thread.account)) eligibleIds.insert(message.messageId);
    // The first match in list order wins, so the order of `availableCodes` decides. If m1 and m3
    // are eligible and the codes belong to m2, m3 and m1 in that order, the code of m3 is
    // returned. A code without a message id never matches.
    for (const auto& code : availableCodes.get()) {
        if (code.accountEmail() != address) continue;
        auto messageID = code.messageID();
        if (messageID && eligibleIds.contains(*messageID)) return code;
    }
    return std::nullopt;
}

ThreadCodeSource VerificationCodeAutoFill::loadThreadCodeSource(ModelContext& context, const GmailThread& thread) {
    ThreadCodeSource source{thread, std::nullopt, {}};
    // A source without account or address is valid: code() answers nothing for it.
    if (!thread.account) return source;
    if (auto account = context.model(*thread.account)) source.accountEmail = account->emailAddress;
    source.messages = context.fetch(FetchDescriptor<GmailMessage>{GmailMessage::inThread(thread.id), {}});
    return source;
}

std::set<std::string> VerificationCodeAutoFill::offeredMessageIds() const {
    std::set<std::string> ids;
    for (const auto& code : availableCodes.get())
        if (auto messageID = code.messageID()) ids.insert(std::move(*messageID));
    return ids;
}

// Starts from the offered messages and works back to their threads, so the cost follows the number
// of codes, not the length of the list.
std::map<std::string, ThreadCodeSource> VerificationCodeAutoFill::loadOfferedCodeSources(
    ModelContext& context, const std::vector<GmailThread>& threads, const std::set<std::string>& offeredMessageIds) {
    std::map<std::string, ThreadCodeSource> sources;
    if (threads.empty() || offeredMessageIds.empty()) return sources;
    std::map<std::int64_t, const GmailThread*> byRow;
    // The pointers refer into `threads`, which outlives this call. For a repeated row id the first
    // thread is kept.
    for (const auto& thread : threads) byRow.emplace(thread.id.rowId, &thread);
    // Only the few messages on offer, and only the columns the lookup reads: never a body.
    std::vector<MessageQueries::PlacedMessage> found = MessageQueries::placedMessages(context, offeredMessageIds);
    for (auto& [message, accountEmail] : found) {
        auto row = byRow.find(message.thread->rowId);
        // The offered message belongs to a thread outside this list.
        if (row == byRow.end()) continue;
        const GmailThread& thread = *row->second;
        // A message that could offer nothing now is left out, so a source changes exactly
        // when the row's answer can.
        if (!isEligible(message, thread.account)) continue;
        // The first eligible message of a thread creates its source; later ones find it and are
        // added.
        auto [source, added] = sources.try_emplace(thread.threadId, ThreadCodeSource{thread, accountEmail, {}});
        source->second.messages.push_back(std::move(message));
    }
    // A fixed order by id keeps a source equal from one load to the next, whatever order the query
    // returned.
    for (auto& [id, source] : sources)
        std::sort(source.messages.begin(), source.messages.end(),
                  [](const GmailMessage& a, const GmailMessage& b) { return a.messageId < b.messageId; });
    return sources;
}

}  // namespace quill
