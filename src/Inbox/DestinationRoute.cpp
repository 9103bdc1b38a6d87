/*
 * Maps the chosen sidebar destination, the signed-in address and a search counter to the view the
 * detail column shows. One function starts from a placeholder, fills in the address, then lets the
 * destination's kind set the rest. Drafts arrive as a label but get a view kind of their own.
 */
#include "Inbox/DestinationRoute.hpp"

namespace quill {

DestinationRoute DestinationRoute::route(const std::optional<SidebarDestination>& destination,
                                         const std::optional<std::string>& signedInEmail, int searchId) {
    DestinationRoute route;
    route.accountEmail = signedInEmail.value_or("");
    // The placeholder still carries the address, so its routes for two accounts compare unequal
    // although both identities are empty.
    if (!destination) return route;
    switch (destination->kind) {
        case SidebarDestination::Kind::search:
            route.kind = Kind::searchResults;
            route.query = destination->query;
            // The counter, not the query, is the identity, so the same query under a new searchId
            // counts as another view.
            route.identity = std::to_string(searchId);
            break;
        case SidebarDestination::Kind::inbox:
            route.kind = Kind::threadList;
            route.labelId = "INBOX";
            route.title = "Inbox";
            route.identity = "INBOX-" + route.accountEmail;
            break;
        case SidebarDestination::Kind::archive:
            route.kind = Kind::threadList;
            route.title = "All Mail";
            route.identity = "ALL_MAIL-" + route.accountEmail;
            break;
        case SidebarDestination::Kind::label:
            if (destination->labelId == "DRAFT") {
                route.kind = Kind::drafts;
                route.title = "Drafts";
                route.identity = "DRAFT-" + route.accountEmail;
            } else {
                route.kind = Kind::threadList;
                route.labelId = destination->labelId;
                route.title = destination->name;
                route.identity = destination->labelId + "-" + route.accountEmail;
            }
            break;
    }
    return route;
}

}  // namespace quill
