/*
 * Builds the mail store's schema on the first call and returns that same object afterwards.
 */
#include "Data/MailStoreSchema.hpp"

#include "Data/Account.hpp"
#include "Data/Draft.hpp"
#include "Data/GmailLabel.hpp"
#include "Data/GmailMessage.hpp"
#include "Data/GmailThread.hpp"
#include "Data/MessageAttachment.hpp"

namespace quill {

const StoreSchema& mailStoreSchema() {
    // Never deleted, so the reference stays valid during static destruction.
    static const StoreSchema& schema = *new StoreSchema(
        StoreSchema::make<Account, GmailThread, GmailMessage, GmailLabel, MessageAttachment, Draft>(1, 0, 0));
    return schema;
}

}  // namespace quill
