#pragma once

namespace quill {

class ModelContainer;

// Brings threads and messages stored before their derived fields existed (version 0), and
// threads whose row summary an older version wrote, up to the current version, in one transaction of its own context, saved only when some row
// needed it. Throws the store's error unchanged; a failure leaves every row as it was.
// Runs on the thread that opens the store, before anyone else holds the container.
struct LabelQueryFieldBackfill {
    LabelQueryFieldBackfill() = delete;
    static void run(ModelContainer& container);
};

}  // namespace quill
