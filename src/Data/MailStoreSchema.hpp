#pragma once

#include "Platform/Store/StoreSchema.hpp"

namespace quill {

// The mail store: version 1.0.0; Account, GmailThread, GmailMessage, GmailLabel,
// MessageAttachment, Draft, in that order. Open it with ModelContainer::open(path, mailStoreSchema()).
const StoreSchema& mailStoreSchema();

}  // namespace quill
