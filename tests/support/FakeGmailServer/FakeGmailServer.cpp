/*
 * Runs an HTTP server inside the test process that answers as Gmail, the People API and the OAuth
 * endpoints do. Each request is logged, may be held at a gate, may take a scripted step, and
 * otherwise goes to the mailbox or the OAuth authority; its reply may be held at a second kind of
 * gate before it is sent. One mutex guards the mailbox, authority, rules, gate list and log, and
 * no request waits or sleeps while holding it. The public methods take the same mutex, so tests
 * can change state between requests. Shutdown must wake every waiting request before joining the
 * threads.
 */
#include "support/FakeGmailServer/FakeGmailServer.hpp"

#include "support/FakeGmailServer/FakeHttp.hpp"
#include "support/FakeGmailServer/FakeMailbox.hpp"
#include "support/FakeGmailServer/FakeOAuthAuthority.hpp"

#include <httplib.h>
#include <zlib.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <list>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef QUILL_FAKE_GMAIL_FIXTURES_DIR
#error "QUILL_FAKE_GMAIL_FIXTURES_DIR must name the bundled fixtures"
#endif

namespace quill::test {

using namespace fake;
using nlohmann::json;

// --- RecordedRequest ---

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // Names compare without regard to case, and the first of several equal headers wins.
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::queryValue(std::string_view name) const { return valueOf(queryItems, name); }

std::vector<std::string> RecordedRequest::queryValues(std::string_view name) const {
    return valuesOf(queryItems, name);
}

// Parsed anew from the body on each call, whatever the content type says.
std::vector<std::pair<std::string, std::string>> RecordedRequest::form() const { return parseFormText(body); }

std::optional<std::string> RecordedRequest::formValue(std::string_view name) const { return valueOf(form(), name); }

// With exceptions off, a body that does not parse yields a discarded value. It is turned into null
// here, so a malformed body and a literal null look the same to the caller.
json RecordedRequest::jsonBody() const {
    json value = json::parse(body, nullptr, false);
    return value.is_discarded() ? json() : value;
}

// --- Gate ---

struct Gate::State {
    // Empty or "*" stands for any method, as in methodMatches; the pattern follows pathMatches.
    // These two and holdsReply are set before the gate is shared and not changed after, so they
    // are read without the lock.
    std::string method;
    std::string pattern;
    // Holds the reply, made from the mailbox as the request found it, instead of the request.
    bool holdsReply = false;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Goes from false to true once and stays there: a gate cannot be closed again.
    bool released = false;
    // Requests waiting right now; it falls again as they leave.
    std::size_t held = 0;
    // Requests that ever reached the gate, including those that came after the release and did not
    // wait.
    std::size_t arrived = 0;
};

// The flag is set under the mutex so that a request between testing it and going to sleep cannot
// miss the wake-up. Notifying after unlocking lets the woken threads take the mutex at once.
void Gate::release() {
    {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
    }
    state_->changed.notify_all();
}

bool Gate::isReleased() const {
    std::lock_guard lock(state_->mutex);
    return state_->released;
}

std::size_t Gate::heldCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

std::size_t Gate::arrivedCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->arrived;
}

// Waits for `count` requests to be held at the same time, not one after another; false means the
// timeout passed first. Arriving and leaving requests both notify, and the condition is tested
// again each time.
bool Gate::waitForHeld(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->held >= count; });
}

// --- Connections ---

namespace {

// One thread per accepted connection, so held and slow requests never starve the others.
class ConnectionThreads : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::atomic<std::size_t>& accepted) : accepted_(accepted) {}

    // The library calls this once per accepted connection, which makes it the place to count
    // connections. Threads that have finished are joined and dropped here, so the list stays about
    // as long as the number of open connections; joining the others would block accepting.
    void enqueue(std::function<void()> fn) override {
        ++accepted_;
        std::lock_guard lock(mutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
        // Shared between the thread and its list entry, so neither depends on the other's
        // lifetime. It is set as the thread's last step, so joining a thread marked done hardly
        // waits.
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back(Worker{std::thread([fn = std::move(fn), done] {
                                      fn();
                                      done->store(true);
                                  }),
                                  done});
    }

    // Takes the list out under the lock and joins outside it. A join lasts until that connection
    // ends, so held requests must have been let go by then, which the server's destructor sees to.
    void shutdown() override {
        std::list<Worker> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& worker : threads) worker.thread.join();
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::atomic<std::size_t>& accepted_;
    std::mutex mutex_;
    std::list<Worker> threads_;
};

// Inodes of this host's connected TCP sockets with that local (and remote, when >= 0) port.
std::set<unsigned long> connectionInodes(int localPort, int remotePort) {
    std::set<unsigned long> inodes;
    // A socket is listed in the table of its own address family, so both are read. A table that
    // cannot be opened adds nothing.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // column titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
                continue;
            }
            // Addresses are written as hex, with the port after the last colon: "0100007F:1F90"
            // gives 0x1F90, which is 8080.
            auto portIn = [](const std::string& address) {
                auto colon = address.rfind(':');
                return colon == std::string::npos ? -1 : static_cast<int>(std::stoul(address.substr(colon + 1), nullptr, 16));
            };
            if (state == "0A" || inode == 0) continue;  // listening, or already closed
            // Matching the local side picks the server's end only. A client in this same process
            // has the two ports the other way round, so its descriptor is left alone.
            if (portIn(local) != localPort) continue;
            if (remotePort >= 0 && portIn(remote) != remotePort) continue;
            inodes.insert(inode);
        }
    }
    return inodes;
}

// The library hands handlers no socket, so a connection is found through the kernel's socket
// table and this process's descriptor links, without touching any other descriptor.
// `remotePort` < 0 shuts every connection to `localPort`.
void shutdownConnections(int localPort, int remotePort) {
    std::set<unsigned long> inodes = connectionInodes(localPort, remotePort);
    if (inodes.empty()) return;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (linkError || target.rfind("socket:[", 0) != 0) continue;
        // The link reads like "socket:[48213]"; the number starts after the 8 characters of
        // "socket:[".
        unsigned long inode = std::strtoul(target.c_str() + 8, nullptr, 10);
        // Matching descriptors are shut down rather than closed: the library still owns the
        // descriptor and closes it itself, and closing it here could hit a reused number.
        if (!inodes.count(inode)) continue;
        ::shutdown(std::stoi(entry.path().filename().string()), SHUT_RDWR);
    }
}

// Looks for a coding that allows gzip, by name or by "*", and whose weight is not zero. "br,
// GZIP;q=0.5" is accepted, "br, gzip;q=0" is not, and a request without the header gets an
// uncompressed reply.
bool acceptsGzip(const std::optional<std::string>& acceptEncoding) {
    if (!acceptEncoding) return false;
    std::stringstream list(*acceptEncoding);
    std::string item;
    while (std::getline(list, item, ',')) {
        std::string lower = lowercased(item);
        std::size_t semi = lower.find(';');
        std::string coding = lower.substr(0, semi);
        coding.erase(std::remove_if(coding.begin(), coding.end(), ::isspace), coding.end());
        if (coding != "gzip" && coding != "x-gzip" && coding != "*") continue;
        if (semi != std::string::npos) {
            std::string params = lower.substr(semi);
            params.erase(std::remove_if(params.begin(), params.end(), ::isspace), params.end());
            // HTTP weights have at most three decimals, so these four spellings cover zero.
            if (params == ";q=0" || params == ";q=0.0" || params == ";q=0.00" || params == ";q=0.000") continue;
        }
        return true;
    }
    return false;
}

std::string gzipCompress(const std::string& bytes) {
    z_stream stream{};
    // 15 selects the largest window, and adding 16 asks zlib for a gzip header and trailer instead
    // of its own format.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out;
    // The output must hold the whole stream, because deflate is called just once with Z_FINISH;
    // anything but Z_STREAM_END then counts as a failure.
    out.resize(deflateBound(&stream, bytes.size()) + 32);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&stream, Z_FINISH);
    // Cut to the bytes written while the stream is still valid. The status is tested only after
    // deflateEnd, so the stream is freed before a throw.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

bool methodMatches(const std::string& pattern, const std::string& method) {
    return pattern.empty() || pattern == "*" || pattern == method;
}

constexpr const char* kCredentialsHint =
    "Expected OAuth 2 access token, login cookie or other valid authentication credential. See "
    "https://developers.google.com/identity/sign-in/web/devconsole-project.";

// Tells a request with no credential from one whose token is not accepted: message, reason and the
// WWW-Authenticate challenge differ, and the status is 401 in both cases.
HttpReply unauthenticated(bool missing) {
    json error = {
        {"code", 401},
        {"message", missing ? std::string("Request is missing required authentication credential. ") + kCredentialsHint
                            : std::string("Request had invalid authentication credentials. ") + kCredentialsHint},
        {"errors", json::array({{{"message", missing ? "Login Required." : "Invalid Credentials"},
                                 {"domain", "global"},
                                 {"reason", missing ? "required" : "authError"},
                                 {"location", "Authorization"},
                                 {"locationType", "header"}}})},
        {"status", "UNAUTHENTICATED"},
    };
    HttpReply reply = jsonReply({{"error", error}}, 401);
    reply.headers.emplace_back("WWW-Authenticate",
                               missing ? "Bearer realm=\"https://accounts.google.com/\""
                                       : "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
    return reply;
}

HttpReply insufficientScopes() {
    json error = {
        {"code", 403},
        {"message", "Request had insufficient authentication scopes."},
        {"errors", json::array({{{"message", "Insufficient Permission"},
                                 {"domain", "global"},
                                 {"reason", "insufficientPermissions"}}})},
        {"status", "PERMISSION_DENIED"},
    };
    return jsonReply({{"error", error}}, 403);
}

// Compares whole words of the space-separated list, so a scope that is merely the beginning of
// another does not match.
bool hasScope(const std::string& scopes, const std::string& wanted) {
    std::istringstream in(scopes);
    std::string scope;
    while (in >> scope) {
        if (scope == wanted) return true;
    }
    return false;
}

// `s` is the path after the user id, such as {"messages", "send"}. The checks go from the broadest
// scope to the narrowest: with gmail.send alone, messages/send passes, while listing messages
// falls through to false.
bool gmailScopeAllows(const std::string& scopes, const std::string& method, const std::vector<std::string>& s) {
    const std::string prefix = "https://www.googleapis.com/auth/";
    if (hasScope(scopes, "https://mail.google.com/") || hasScope(scopes, prefix + "gmail.modify")) return true;
    if (method == "GET" && hasScope(scopes, prefix + "gmail.readonly")) return true;
    bool drafts = !s.empty() && s[0] == "drafts";
    bool send = s.size() == 2 && s[0] == "messages" && s[1] == "send";
    if ((drafts || send) && hasScope(scopes, prefix + "gmail.compose")) return true;
    if (send && hasScope(scopes, prefix + "gmail.send")) return true;
    if (!s.empty() && s[0] == "labels" && hasScope(scopes, prefix + "gmail.labels")) return true;
    return false;
}

// Splits first and decodes after, so an encoded slash inside an id does not start a new segment.
// Empty pieces are kept: "/a/" gives "a" and "", and a trailing slash therefore changes the count
// that the routing looks at.
std::vector<std::string> pathSegments(const std::string& path) {
    std::vector<std::string> segments;
    std::size_t start = path.empty() || path[0] != '/' ? 0 : 1;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        segments.push_back(percentDecode(piece, false));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return segments;
}

constexpr const char* kTokenPath = "/token";
constexpr const char* kAuthorizationPath = "/o/oauth2/v2/auth";

// A scripted failure in the shape the path's service answers with.
HttpReply scriptedError(const std::string& path, int status) {
    // Token errors use OAuth's flat shape: 401 gives invalid_client, 500 and above
    // internal_failure, and others, such as 400, invalid_grant.
    if (path == kTokenPath) {
        std::string error = status == 401 ? "invalid_client" : status >= 500 ? "internal_failure" : "invalid_grant";
        return jsonReply({{"error", error}, {"error_description", reasonPhrase(status)}}, status);
    }
    if (path == kAuthorizationPath) {
        HttpReply reply;
        reply.status = status;
        reply.contentType = "text/html; charset=utf-8";
        reply.body = "<!DOCTYPE html><html><body><h1>Error " + std::to_string(status) + "</h1></body></html>";
        return reply;
    }
    return status == 401 ? unauthenticated(false) : googleError(status);
}

}  // namespace

// --- Impl ---

struct FakeGmailServer::Impl {
    // script() fills `steps`, each used once, and scriptEvery() sets `every`, which is not used
    // up. A rule whose steps have run out stays in the list but no longer matches.
    struct Rule {
        std::string method;
        std::string pattern;
        std::deque<ScriptedReply> steps;
        std::optional<ScriptedReply> every;
    };

    // The authority is built from the member `options`, not from the moved-from parameter, and so
    // `options` must stay declared before it. The name lookup takes no lock: calls into the
    // authority are made with the mutex held, and it is not recursive.
    explicit Impl(Options o)
        : options(std::move(o)),
          authority(options.clientID, options.clientSecret,
                    [this](const std::string& email) { return mailbox.nameOf(email); }) {}

    Options options;
    httplib::Server http;
    std::thread listener;
    int port = 0;

    mutable std::mutex mutex;  // everything below up to the counters
    FakeMailbox mailbox;
    FakeOAuthAuthority authority;
    std::vector<Rule> rules;
    std::vector<std::shared_ptr<Gate>> gates;
    bool gzipAll = false;
    std::vector<RecordedRequest> log;
    std::size_t clearedCount = 0;  // entries cleared before log[0], so in-flight requests find theirs

    std::atomic<int> inFlight{0};
    std::atomic<int> peak{0};
    std::atomic<std::size_t> connections{0};

    // A mutex apart from the main one, so that requests sleeping out a latency do not block the
    // others.
    std::mutex stopMutex;
    std::condition_variable stopChanged;
    bool stopping = false;

    // Tells the authority of accounts that were not in `before`. Callers take that list ahead of
    // the change and hold the mutex throughout, as a seed may bring in several accounts.
    void noteNewAccounts(const std::vector<std::string>& before) {
        for (const auto& email : mailbox.accountEmails()) {
            if (std::find(before.begin(), before.end(), email) == before.end()) authority.noteAccount(email);
        }
    }

    // Picks the scripted reply for a request, newest rule first. Pending one-time steps of any
    // rule come before standing replies: an older script() with a step left wins over a newer
    // scriptEvery() for the same path, which takes over once the steps are used.
    std::optional<ScriptedReply> takeStep(const std::string& method, const std::string& path) {
        std::lock_guard lock(mutex);
        for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
            if (!it->steps.empty() && methodMatches(it->method, method) && pathMatches(it->pattern, path)) {
                ScriptedReply step = it->steps.front();
                it->steps.pop_front();
                return step;
            }
        }
        for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
            if (it->every && methodMatches(it->method, method) && pathMatches(it->pattern, path)) return it->every;
        }
        return std::nullopt;
    }

    // Holds the request at each matching gate in turn, in the order the gates were made. The
    // handles are copied under the main mutex and waited on without it; otherwise one held request
    // would stop the whole server. `replyMade` selects between gates for requests and gates for
    // finished replies.
    void waitAtGates(const std::string& method, const std::string& path, bool replyMade) {
        std::vector<std::shared_ptr<Gate>> matching;
        {
            std::lock_guard lock(mutex);
            for (const auto& gate : gates) {
                if (gate->state_->holdsReply == replyMade && methodMatches(gate->state_->method, method) &&
                    pathMatches(gate->state_->pattern, path)) {
                    matching.push_back(gate);
                }
            }
        }
        for (const auto& gate : matching) {
            auto& state = *gate->state_;
            std::unique_lock lock(state.mutex);
            // At a released gate the wait returns without giving up the lock, so `held` rises and
            // falls unseen and only `arrived` keeps a trace.
            ++state.arrived;
            ++state.held;
            state.changed.notify_all();
            state.changed.wait(lock, [&] { return state.released; });
            --state.held;
            state.changed.notify_all();
        }
    }

    // True when the server is stopping.
    bool sleepUnlessStopping(std::chrono::milliseconds duration) {
        std::unique_lock lock(stopMutex);
        return stopChanged.wait_for(lock, duration, [&] { return stopping; });
    }

    // Routing is ours: the library matches every path and hands it here.
    HttpReply dispatch(const RecordedRequest& request, const std::optional<FakeOAuthAuthority::Grant>& grant,
                       FakeOAuthAuthority::TokenCheck check) {
        // Held for the whole call, so each request sees and changes the mailbox as one step.
        std::lock_guard lock(mutex);
        // Both OAuth endpoints come before the token check, as a client calls them to get a token
        // in the first place.
        if (request.path == kTokenPath) {
            return authority.tokenEndpoint(request.method, request.header("Content-Type").value_or(""), request.body);
        }
        if (request.path == kAuthorizationPath) return authority.authorizationEndpoint(request.method, request.queryItems);
        std::vector<std::string> s = pathSegments(request.path);
        // "/gmail/v1/users/me/messages/abc" splits into six segments: the user is s[3], and the
        // mailbox gets {"messages", "abc"}.
        bool isGmail = s.size() >= 4 && s[0] == "gmail" && s[1] == "v1" && s[2] == "users";
        bool isPeople = s.size() == 2 && s[0] == "v1" && (s[1] == "people:searchContacts" || s[1] == "otherContacts:search");
        if (!isGmail && !isPeople) return googleError(404, "Not Found", "notFound");
        // Past this line `grant` has a value, since handle() fills it exactly when the check is
        // ok. Unknown paths have already been answered with 404, with or without a token.
        if (check != FakeOAuthAuthority::TokenCheck::ok) return unauthenticated(check == FakeOAuthAuthority::TokenCheck::missing);
        HttpReply reply;
        if (isGmail) {
            std::vector<std::string> rest(s.begin() + 4, s.end());
            // The user may be "me" or the token's own address in any case; another address is
            // refused before the scopes are looked at.
            if (s[3] != "me" && !equalsIgnoringCase(s[3], grant->email)) {
                reply = googleError(403, "Delegation denied for " + grant->email, "forbidden");
            } else if (!gmailScopeAllows(grant->scope, request.method, rest)) {
                reply = insufficientScopes();
            } else {
                reply = mailbox.gmail(grant->email, request.method, rest, request.queryItems, request.body);
            }
        } else {
            const std::string prefix = "https://www.googleapis.com/auth/";
            bool allowed = s[1] == "people:searchContacts"
                               ? hasScope(grant->scope, prefix + "contacts.readonly") || hasScope(grant->scope, prefix + "contacts")
                               : hasScope(grant->scope, prefix + "contacts.other.readonly");
            if (request.method != "GET") {
                reply = googleError(404, "Not Found", "notFound");
            } else if (!allowed) {
                reply = insufficientScopes();
            } else {
                reply = mailbox.people(grant->email, s[1], request.queryItems);
            }
        }
        return reply;
    }

    // Takes a request from log entry to reply. The order matters: it is logged before it can be
    // held, so tests see held requests in the log, and scripted steps are taken only after the
    // gate, so a script added while a request is held still applies to it.
    void handle(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest record;
        record.method = req.method;
        std::size_t question = req.target.find('?');
        // The raw target is used, so the path stays percent-encoded in the log and in pattern
        // matching; only the routing decodes it.
        record.path = req.target.substr(0, question);
        record.query = question == std::string::npos ? std::string() : req.target.substr(question + 1);
        record.queryItems = parseFormText(record.query);
        for (const auto& [name, value] : req.headers) {
            // Added by the library for handlers, not sent by the client.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
            record.headers.emplace_back(name, value);
        }
        record.body = req.body;
        record.remotePort = req.remote_port;

        std::optional<FakeOAuthAuthority::Grant> grant;
        FakeOAuthAuthority::TokenCheck check;
        std::size_t index;
        {
            // The token is judged on arrival: expiring it while the request is held at a gate does
            // not change the outcome. The index is taken under the same lock as the append, so it
            // names this entry.
            std::lock_guard lock(mutex);
            FakeOAuthAuthority::Grant found;
            check = authority.check(record.header("Authorization"), found);
            if (check == FakeOAuthAuthority::TokenCheck::ok) {
                grant = found;
                record.account = found.email;
            }
            index = clearedCount + log.size();
            log.push_back(record);
        }
        int now = ++inFlight;
        int seen = peak.load();
        // Raises the peak without a lock. A failed exchange reloads `seen`, and the loop ends once
        // this count is stored or another thread has stored one at least as high.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }

        HttpReply reply;
        std::optional<ScriptedReply> step;
        try {
            waitAtGates(record.method, record.path, false);
            step = takeStep(record.method, record.path);
            if (step && step->latency.count() > 0) sleepUnlessStopping(step->latency);
            // A dropped request does not reach the mailbox. It is finished here and returns before
            // the finish() at the end; the status set below is for the library alone, as the
            // socket is already shut.
            if (step && step->drop) {
                // Recorded first: the client learns of the drop as soon as the socket closes.
                finish(index, 0, true, "");
                shutdownConnections(req.local_port, req.remote_port);
                res.status = 500;
                return;
            } else if (step && step->body) {
                // A scripted body replaces the real answer, with status 0 meaning 200, and the
                // mailbox is not asked.
                reply.status = step->status == 0 ? 200 : step->status;
                reply.body = *step->body;
                // A scripted status outside 200 to 299 fails the request before dispatch, so it
                // has no effect on the mailbox.
                reply.contentType = step->contentType;
            } else if (step && step->status != 0 && (step->status < 200 || step->status > 299)) {
                reply = scriptedError(record.path, step->status);
            } else {
                // Here the request does take effect. A scripted success status only replaces the
                // number afterwards, and 204 also drops the body.
                reply = dispatch(record, grant, check);
                if (step && step->status != 0) {
                    reply.status = step->status;
                    if (step->status == 204) reply = emptyReply(204);
                }
            }
            // The reply already exists, so mailbox changes made while it is held do not show in
            // it.
            waitAtGates(record.method, record.path, true);
            if (step && step->retryAfter) reply.headers.emplace_back("Retry-After", *step->retryAfter);
            if (step) {
                for (const auto& header : step->headers) reply.headers.push_back(header);
            }
            // The step's own flag is tried first; the server-wide one needs the mutex, which is
            // held just for the read.
            bool gzip = (step && step->gzip) || [&] {
                std::lock_guard lock(mutex);
                return gzipAll;
            }();
            if (gzip && !reply.body.empty() && acceptsGzip(record.header("Accept-Encoding"))) {
                reply.body = gzipCompress(reply.body);
                reply.headers.emplace_back("Content-Encoding", "gzip");
                reply.headers.emplace_back("Vary", "Accept-Encoding");
            }
        } catch (const std::exception& error) {
            reply = googleError(500, std::string("Fake server failure: ") + error.what());
        }

        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        if (!reply.body.empty()) {
            // A content provider keeps the library from compressing bodies on its own.
            auto body = std::make_shared<std::string>(std::move(reply.body));
            std::size_t limit = body->size();
            std::size_t rate = 0;
            if (step) {
                // The full size is still announced, so the client can tell the body was cut: with
                // 1000 bytes and a limit of 300, it is promised 1000, gets 300, and then the
                // connection closes.
                limit = std::min(limit, step->truncateAfterBytes.value_or(limit));
                rate = step->bytesPerSecond;
            }
            res.set_content_provider(
                body->size(), reply.contentType,
                [this, body, limit, rate](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // Returning false closes the connection mid-body.
                    if (offset >= limit) return false;
                    std::size_t slice = std::min(length, limit - offset);
                    if (rate > 0) {
                        // A tenth of the rate is sent after each 100 ms pause: 50 bytes a second
                        // gives 5 at a time. At least one byte goes out, so rates under 10 run at
                        // about 10 bytes a second.
                        slice = std::min(slice, std::max<std::size_t>(rate / 10, 1));
                        if (sleepUnlessStopping(std::chrono::milliseconds(100))) return false;
                    }
                    return sink.write(body->data() + offset, slice);
                });
        }
        // The reply goes out only after the handler returns, so the log is complete first.
        finish(index, reply.status, false, reply.account);
    }

    void finish(std::size_t index, int status, bool dropped, const std::string& account) {
        {
            std::lock_guard lock(mutex);
            // Indexes count from the server's start. With 5 entries cleared and 2 in the log, a
            // new request gets 7 and sits at log[2]; if the log is then cleared, the count is 8,
            // and the result of request 7 is discarded.
            if (index >= clearedCount) {
                RecordedRequest& entry = log[index - clearedCount];
                entry.status = status;
                entry.dropped = dropped;
                // The account found from the token on arrival is kept; the reply's account serves
                // requests that came without a valid one.
                if (entry.account.empty()) entry.account = account;
            }
        }
        // Lowered after the entry is complete, so a test that sees the count fall finds the status
        // there. The body is sent later, so a slow transfer is no longer counted.
        --inFlight;
    }
};

// --- FakeGmailServer ---

FakeGmailServer::FakeGmailServer() : FakeGmailServer(Options()) {}

FakeGmailServer::FakeGmailServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    // A dropped connection makes the library write to a shut socket.
    std::signal(SIGPIPE, SIG_IGN);
    // The callbacks keep this plain pointer. It stays valid because the destructor joins the
    // listener before impl_ is freed.
    Impl* impl = impl_.get();
    impl->http.new_task_queue = [impl] { return new ConnectionThreads(impl->connections); };
    // Headers and body go out in two writes; without this each reply waits for a delayed ACK.
    impl->http.set_tcp_nodelay(true);
    // So high that the server does not end a connection for its number of requests; the connection
    // count then reflects how the client reuses them.
    impl->http.set_keep_alive_max_count(1000000);
    impl->http.set_keep_alive_timeout(30);
    impl->http.set_read_timeout(30);
    impl->http.set_write_timeout(30);
    auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
    // Matches line breaks as well, which "." would not, so a path with an encoded newline also
    // reaches the handler.
    const std::string everything = "[\\s\\S]*";
    impl->http.Get(everything, handler);
    impl->http.Post(everything, handler);
    impl->http.Put(everything, handler);
    impl->http.Patch(everything, handler);
    impl->http.Delete(everything, handler);
    impl->http.Options(everything, handler);
    // Both ways of binding are brought to one result, a port above zero or a failure. The throw
    // comes before the listener thread starts, so there is nothing to join.
    if (impl->options.port == 0) {
        impl->port = impl->http.bind_to_any_port(impl->options.host);
    } else {
        impl->port = impl->http.bind_to_port(impl->options.host, impl->options.port) ? impl->options.port : -1;
    }
    if (impl->port <= 0) throw std::runtime_error("FakeGmailServer: cannot bind " + impl->options.host);
    // The call blocks until the server is stopped, hence the thread. The constructor returns only
    // once the library reports that it is running.
    impl->listener = std::thread([impl] { impl->http.listen_after_bind(); });
    while (!impl->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Ends in a fixed order: sleeping requests are woken, gates released, accepting stopped, open
// connections shut, and the listener joined last. The listener waits for the connection threads,
// so a request left at a gate would make the join hang.
FakeGmailServer::~FakeGmailServer() {
    {
        std::lock_guard lock(impl_->stopMutex);
        impl_->stopping = true;
    }
    impl_->stopChanged.notify_all();
    {
        // The main mutex is taken before each gate's own. Keep to that order elsewhere:
        // waitAtGates lets go of the main one before it locks a gate.
        std::lock_guard lock(impl_->mutex);
        for (const auto& gate : impl_->gates) gate->release();
    }
    impl_->http.stop();
    // Idle keep-alive connections sit in a read; shutting them ends it now instead of at the
    // 30-second timeout.
    shutdownConnections(impl_->port, -1);
    impl_->listener.join();
}

int FakeGmailServer::port() const { return impl_->port; }

std::string FakeGmailServer::baseURL() const {
    // An IPv6 address needs brackets in a URL, or its colons would run into the port.
    std::string host = impl_->options.host == "::1" ? "[::1]" : impl_->options.host;
    return "http://" + host + ":" + std::to_string(impl_->port);
}

std::string FakeGmailServer::tokenEndpoint() const { return baseURL() + kTokenPath; }
std::string FakeGmailServer::authorizationEndpoint() const { return baseURL() + kAuthorizationPath; }
const std::string& FakeGmailServer::clientID() const { return impl_->options.clientID; }
const std::string& FakeGmailServer::clientSecret() const { return impl_->options.clientSecret; }

// Both APIs get the same base URL, because dispatch tells them apart by path.
std::map<std::string, AppInfo::Value> FakeGmailServer::appInfoValues() const {
    return {
        {"GmailAPIBaseURL", baseURL()},
        {"PeopleAPIBaseURL", baseURL()},
        {"OAuthTokenEndpoint", tokenEndpoint()},
        {"OAuthAuthorizationEndpoint", authorizationEndpoint()},
        {"OAuthClientID", clientID()},
        {"OAuthClientSecret", clientSecret()},
    };
}

AppInfo FakeGmailServer::appInfo() const { return AppInfo(appInfoValues()); }

AppInfo FakeGmailServer::appInfo(std::map<std::string, AppInfo::Value> extraValues) const {
    auto values = appInfoValues();
    // Extra values win over the server's own when the keys are equal.
    for (auto& [key, value] : extraValues) values[key] = std::move(value);
    return AppInfo(std::move(values));
}

std::string FakeGmailServer::appInfoLines() const {
    std::string lines;
    // Written out in a fixed order, one "key=value" per line. A key added to appInfoValues() must
    // be added here too to appear.
    for (const char* key : {"GmailAPIBaseURL", "PeopleAPIBaseURL", "OAuthTokenEndpoint", "OAuthAuthorizationEndpoint",
                            "OAuthClientID", "OAuthClientSecret"}) {
        lines += std::string(key) + "=" + std::get<std::string>(appInfoValues().at(key)) + "\n";
    }
    return lines;
}

void FakeGmailServer::addAccount(const std::string& email, const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    auto before = impl_->mailbox.accountEmails();
    impl_->mailbox.addAccount(email, name);
    impl_->noteNewAccounts(before);
}

void FakeGmailServer::seed(const std::filesystem::path& fixtureFile) {
    std::ifstream in(fixtureFile);
    if (!in) throw std::runtime_error("FakeGmailServer: cannot read " + fixtureFile.string());
    json fixture = json::parse(in);
    // The other overload takes the mutex, so it must not be held here.
    seed(fixture);
}

void FakeGmailServer::seed(const json& fixture) {
    std::lock_guard lock(impl_->mutex);
    auto before = impl_->mailbox.accountEmails();
    impl_->mailbox.seed(fixture);
    impl_->noteNewAccounts(before);
}

std::filesystem::path FakeGmailServer::fixturesDirectory() { return QUILL_FAKE_GMAIL_FIXTURES_DIR; }

void FakeGmailServer::seedDefaultFixtures() {
    seed(fixturesDirectory() / "alice.json");
    seed(fixturesDirectory() / "bob.json");
}

bool FakeGmailServer::hasAccount(const std::string& email) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->mailbox.hasAccount(email);
}

void FakeGmailServer::addMessage(const std::string& email, const json& message) {
    std::lock_guard lock(impl_->mutex);
    impl_->mailbox.addMessage(email, message);
}

std::vector<std::string> FakeGmailServer::addSyntheticThreads(const std::string& email, std::size_t count,
                                                              const std::vector<std::string>& labelIds) {
    std::lock_guard lock(impl_->mutex);
    return impl_->mailbox.addSyntheticThreads(email, count, labelIds);
}

std::optional<json> FakeGmailServer::message(const std::string& email, const std::string& id) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->mailbox.message(email, id);
}

std::vector<std::string> FakeGmailServer::messageLabelIds(const std::string& email, const std::string& id) const {
    // message() locks for itself, so no lock is taken here. An unknown message and one without
    // labels both give an empty list.
    auto stored = message(email, id);
    std::vector<std::string> ids;
    if (stored && stored->contains("labelIds")) {
        for (const auto& label : (*stored)["labelIds"]) ids.push_back(label.get<std::string>());
    }
    return ids;
}

std::vector<std::string> FakeGmailServer::threadMessageIds(const std::string& email, const std::string& threadId) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->mailbox.threadMessageIds(email, threadId);
}

std::vector<std::string> FakeGmailServer::draftIds(const std::string& email) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->mailbox.draftIds(email);
}

std::string FakeGmailServer::historyId(const std::string& email) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->mailbox.historyId(email);
}

void FakeGmailServer::expireHistoryBefore(const std::string& email, const std::string& historyId) {
    std::lock_guard lock(impl_->mutex);
    impl_->mailbox.expireHistoryBefore(email, historyId);
}

void FakeGmailServer::setHistoryPageSize(std::size_t size) {
    std::lock_guard lock(impl_->mutex);
    impl_->mailbox.setHistoryPageSize(size);
}

IssuedTokens FakeGmailServer::issueTokens(const std::string& email) {
    return issueTokens(email, std::chrono::seconds(3600));
}

IssuedTokens FakeGmailServer::issueTokens(const std::string& email, std::chrono::seconds lifetime) {
    std::lock_guard lock(impl_->mutex);
    // Tokens are issued only for an account the mailbox knows; the exception tells a test that it
    // forgot to add or seed it.
    if (!impl_->mailbox.hasAccount(email)) throw std::invalid_argument("FakeGmailServer: no account " + email);
    std::string scope;
    // Joined with single spaces, the form hasScope() splits again.
    for (const auto& s : FakeOAuthAuthority::defaultScopes()) scope += (scope.empty() ? "" : " ") + s;
    return impl_->authority.issue(email, scope, lifetime, true, true);
}

void FakeGmailServer::setAccessTokenLifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(impl_->mutex);
    impl_->authority.setAccessTokenLifetime(lifetime);
}

void FakeGmailServer::setRotateRefreshTokens(bool rotate) {
    std::lock_guard lock(impl_->mutex);
    impl_->authority.setRotateRefreshTokens(rotate);
}

void FakeGmailServer::expireAccessToken(const std::string& accessToken) {
    std::lock_guard lock(impl_->mutex);
    impl_->authority.expireAccessToken(accessToken);
}

void FakeGmailServer::expireAccessTokens(const std::string& email) {
    std::lock_guard lock(impl_->mutex);
    impl_->authority.expireAccessTokens(email);
}

void FakeGmailServer::revokeRefreshToken(const std::string& refreshToken) {
    std::lock_guard lock(impl_->mutex);
    impl_->authority.revokeRefreshToken(refreshToken);
}

bool FakeGmailServer::isRefreshTokenValid(const std::string& refreshToken) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->authority.isRefreshTokenValid(refreshToken);
}

void FakeGmailServer::setConsentAccount(const std::string& email) {
    std::lock_guard lock(impl_->mutex);
    impl_->authority.setConsentAccount(email);
}

void FakeGmailServer::setAuthorizationError(std::optional<std::string> error) {
    std::lock_guard lock(impl_->mutex);
    impl_->authority.setAuthorizationError(std::move(error));
}

void FakeGmailServer::allowRedirectURI(const std::string& uri) {
    std::lock_guard lock(impl_->mutex);
    impl_->authority.allowRedirectURI(uri);
}

// Queues replies that are used one per matching request, in order. With two replies, the third
// request gets an older rule's reply or the real one; an empty list matches nothing.
void FakeGmailServer::script(const std::string& method, const std::string& pathPattern,
                             std::vector<ScriptedReply> replies) {
    std::lock_guard lock(impl_->mutex);
    impl_->rules.push_back(Impl::Rule{method, pathPattern, {replies.begin(), replies.end()}, std::nullopt});
}

void FakeGmailServer::scriptEvery(const std::string& method, const std::string& pathPattern, ScriptedReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->rules.push_back(Impl::Rule{method, pathPattern, {}, std::move(reply)});
}

void FakeGmailServer::clearScripts() {
    // A request that has already taken its step keeps its copy and is answered with it.
    std::lock_guard lock(impl_->mutex);
    impl_->rules.clear();
}

GateHandle FakeGmailServer::gate(const std::string& pathPattern) { return gate("", pathPattern); }

GateHandle FakeGmailServer::gate(const std::string& method, const std::string& pathPattern) {
    return addGate(method, pathPattern, false);
}

GateHandle FakeGmailServer::replyGate(const std::string& method, const std::string& pathPattern) {
    return addGate(method, pathPattern, true);
}

// The state is filled in before the gate joins the list, so a request cannot meet a half-made one.
// The server keeps its own reference: dropping the handle does not open the gate, and it goes on
// holding requests until it is released or the server is destroyed.
GateHandle FakeGmailServer::addGate(const std::string& method, const std::string& pathPattern, bool holdsReply) {
    auto handle = std::make_shared<Gate>();
    handle->state_ = std::make_shared<Gate::State>();
    handle->state_->method = method;
    handle->state_->pattern = pathPattern;
    handle->state_->holdsReply = holdsReply;
    std::lock_guard lock(impl_->mutex);
    impl_->gates.push_back(handle);
    return handle;
}

void FakeGmailServer::setGzipResponses(bool gzip) {
    std::lock_guard lock(impl_->mutex);
    impl_->gzipAll = gzip;
}

std::vector<RecordedRequest> FakeGmailServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    // A copy, so it does not change under the caller. Entries of requests still in progress do not
    // have their final status yet.
    return impl_->log;
}

std::vector<RecordedRequest> FakeGmailServer::requests(const std::string& method, const std::string& pathPattern) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> matching;
    for (const auto& request : impl_->log) {
        if (methodMatches(method, request.method) && pathMatches(pathPattern, request.path)) matching.push_back(request);
    }
    return matching;
}

std::size_t FakeGmailServer::requestCount(const std::string& method, const std::string& pathPattern) const {
    return requests(method, pathPattern).size();
}

void FakeGmailServer::clearRequests() {
    // Both steps happen under one lock, or a request finishing in between would write to the wrong
    // entry.
    std::lock_guard lock(impl_->mutex);
    impl_->clearedCount += impl_->log.size();
    impl_->log.clear();
}

int FakeGmailServer::peakConcurrency() const { return impl_->peak.load(); }
int FakeGmailServer::inFlight() const { return impl_->inFlight.load(); }
std::size_t FakeGmailServer::connectionsAccepted() const { return impl_->connections.load(); }

void FakeGmailServer::resetCounters() {
    // Starts from the requests still running, not from zero, since they go on counting towards the
    // next peak.
    impl_->peak.store(impl_->inFlight.load());
    impl_->connections.store(0);
}

bool FakeGmailServer::pathMatches(std::string_view pattern, std::string_view path) {
    // A "*" is special only at the end: "/a/b*" matches "/a/b" and "/a/b/c" but not "/a", and "*"
    // alone matches every path. Without it the whole path must be equal. The query is not part of
    // the path given here.
    if (!pattern.empty() && pattern.back() == '*') return path.substr(0, pattern.size() - 1) == pattern.substr(0, pattern.size() - 1);
    return pattern == path;
}

}  // namespace quill::test
