#pragma once

// The copy-code side of a thread list's rows, without any toolkit: which messages' codes are
// on offer (what the list reads beside its rows), the code sources read for its rows, and
// a notice when the offer changed so the list reads its rows again. Rows without a source
// get one with no messages, which offers nothing. Main actor only.

#include <functional>
#include <map>
#include <set>
#include <string>

#include "AutoFill/VerificationCodeAutoFill.hpp"
#include "Platform/Observation/Observable.hpp"

namespace quill {

class ThreadRowCodes {
public:
    // No publisher: no codes, nothing read.
    ThreadRowCodes(VerificationCodeAutoFill* publisher, std::function<void()> offerChanged);

    bool isEnabled() const { return publisher_ != nullptr; }
    // The message ids to read with the next read of the rows (remembered as asked for).
    std::set<std::string> messageIdsToRead();
    // Takes the sources of a read; returns the thread ids whose source changed.
    std::set<std::string> apply(std::map<std::string, ThreadCodeSource> sources);
    // What the row's copy-code button is given.
    ThreadCodeSource source(const GmailThread& thread) const;
    bool hasSources() const { return !sources_.empty(); }

private:
    VerificationCodeAutoFill* publisher_;
    std::set<std::string> asked_;
    std::map<std::string, ThreadCodeSource> sources_;
    Subscription codesChanged_;
};

}  // namespace quill
