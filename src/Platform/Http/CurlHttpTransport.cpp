/*
 * Sends HTTP requests through one libcurl multi handle driven by a single engine thread. send()
 * checks the URL, builds a Transfer and suspends; the awaiter queues the transfer and wakes the
 * thread, which configures an easy handle, runs it and calls onDone to resume the chain on its own
 * executor. Submissions and cancels reach the thread through queues under one mutex, while the
 * running transfers belong to the thread alone. A transfer ends as cancelled, as an error or with
 * a response, and send() tests for them in that order.
 */
#include "Platform/Http/CurlHttpTransport.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Platform/Http/TransportError.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Text/ASCII.hpp"

namespace quill {

namespace {

const Logger& transportLog() {
    static const Logger log("HttpTransport");
    return log;
}

void ensureCurlInitialised() {
    static std::once_flag once;
    // curl_global_init must come before other libcurl use, and call_once makes engines built at
    // the same time on several threads wait for it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds libcurl's many results into the few codes callers act on. Results not listed become
// unknown, but complete() passes the raw number along with the code, so the detail is not lost.
TransportError::Code codeFor(CURLcode result) {
    switch (result) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return TransportError::Code::badURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TransportError::Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return TransportError::Code::cannotConnectToHost;
    // Covers both the connect timeout and the idle limit set in configure().
    case CURLE_OPERATION_TIMEDOUT:
        return TransportError::Code::timedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
        return TransportError::Code::secureConnectionFailed;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_WEIRD_SERVER_REPLY:
        return TransportError::Code::networkConnectionLost;
    case CURLE_BAD_CONTENT_ENCODING:
        return TransportError::Code::cannotDecodeContent;
    default:
        return TransportError::Code::unknown;
    }
}

// Refuses destinations that could leak a bearer token in clear; true for a loopback host.
bool checkDestination(const std::string& url) {
    CURLU* parsed = curl_url();
    std::string scheme, host;
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = lowercasedASCII(part);
        curl_free(part);
        part = nullptr;
        if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) host = part;
        curl_free(part);
    }
    // Both strings are copies, so the parser can be released here, ahead of the throws below.
    curl_url_cleanup(parsed);
    // A URL that fails to parse, such as one without a scheme, leaves both strings empty and ends
    // here too.
    if (scheme.empty() || host.empty()) throw TransportError(TransportError::Code::badURL, "The URL is not valid.");
    // https is allowed to every host; the result only decides whether configure() bypasses
    // proxies.
    if (scheme == "https") return isLoopbackHost(host);
    if (scheme == "http") {
        if (isLoopbackHost(host)) return true;
        throw TransportError(TransportError::Code::insecureConnection,
                             "Plain http is only allowed to this computer's loopback address.");
    }
    throw TransportError(TransportError::Code::badURL, "Only http and https URLs are supported.");
}

}  // namespace

// Decides from the text alone, without a name lookup: a name other than localhost is not loopback,
// whatever it resolves to.
bool isLoopbackHost(const std::string& rawHost) {
    std::string host = lowercasedASCII(rawHost);
    if (host == "localhost") return true;
    // An IPv6 host in a URL comes in brackets, which inet_pton does not accept. The size test
    // keeps an empty pair of brackets as it is.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    // The whole 127 block counts, not one address: in host order 0x7F000001 >> 24 is 0x7F, which
    // is 127.
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        // An IPv4 address mapped into IPv6 keeps its four bytes at 12 to 15, so byte 12 is the one
        // to compare with 127.
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

// All state of one request, shared by the waiting coroutine and the engine. libcurl holds raw
// pointers into it, so it must stay at its address until the easy handle is gone; the engine's
// shared pointer sees to that.
struct CurlHttpTransport::Transfer {
    std::uint64_t id = 0;
    HttpRequest request;
    bool loopback = false;
    // Owned by the engine thread, released there when the transfer ends.
    CURL* easy = nullptr;
    // libcurl keeps the pointer without copying the list, so it is freed after the easy handle.
    curl_slist* headerList = nullptr;
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};

    HttpResponse response;
    std::optional<TransportError> error;
    // The outcome, unlike cancelRequested, which is only a wish: a transfer that completed before
    // the abort reached it keeps this false and still delivers its response.
    bool cancelled = false;
    // Set by the cancellation callback from any thread before it asks the engine to abort.
    std::atomic<bool> cancelRequested{false};

    // Set before the transfer is submitted and taken by finish(), so it runs at most once, on the
    // engine thread.
    std::function<void()> onDone;
    CancellationToken::Registration registration;
};

class CurlHttpTransport::Engine {
public:
    explicit Engine(Options options) : options_(options) {
        ensureCurlInitialised();
        multi_ = curl_multi_init();
        // The default cache size follows the number of transfers running, so a burst that
        // just finished would lose its connections; keep enough for the sync window and more.
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 16L);
        share_ = curl_share_init();
        // The lock callbacks and their user data are in place before the share is used by a
        // transfer. They get a raw pointer to this engine, so it must not move.
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Engine::lockShare);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Engine::unlockShare);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        // Started last, since loop() uses the multi handle and the share at once.
        thread_ = std::thread([this] { loop(); });
    }

    // The order matters: the thread ends every transfer and is joined first, then the multi handle
    // goes, then the share, which must outlast all easy handles using it.
    ~Engine() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        curl_multi_wakeup(multi_);
        thread_.join();
        curl_multi_cleanup(multi_);
        curl_share_cleanup(share_);
    }

    // Any thread.
    void submit(std::shared_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(mutex_);
            incoming_.push_back(std::move(transfer));
        }
        // The wake-up is not lost when the thread is not polling yet: the next curl_multi_poll
        // then returns at once.
        curl_multi_wakeup(multi_);
    }

    // Any thread; an id that is not running is ignored.
    void cancel(std::uint64_t id) {
        {
            std::lock_guard lock(mutex_);
            cancels_.push_back(id);
        }
        curl_multi_wakeup(multi_);
    }

    // Ids start at 1, so the 0 of a fresh Transfer never matches a running one. The counter is
    // atomic because senders may be on different threads.
    std::uint64_t nextId() { return ++lastId_; }

private:
    static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        // One mutex per kind of shared data, so DNS and TLS session access do not block each
        // other.
        static_cast<Engine*>(self)->shareLocks_[static_cast<std::size_t>(data) % kLockCount].lock();
    }
    static void unlockShare(CURL*, curl_lock_data data, void* self) {
        static_cast<Engine*>(self)->shareLocks_[static_cast<std::size_t>(data) % kLockCount].unlock();
    }

    // libcurl takes a return value other than the size offered as a failure, so the full count is
    // returned. The body is gathered in memory whole.
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        transfer->response.body.append(data, size * count);
        return size * count;
    }

    // Called once per header line. Only the first colon splits, so "Date: 10:20" gives the name
    // "Date" and the value "10:20". The blank line that ends the headers has no colon and is
    // skipped. Repeated names stay as separate entries in the order received.
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // A new status line (after an interim 1xx reply) starts a new header set.
            transfer->response.headers.clear();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
            // Optional white space around the value, and the line's end.
            std::string value(trimmedASCII(line.substr(colon + 1), " \t\r\n"));
            transfer->response.headers.emplace_back(std::string(line.substr(0, colon)), std::move(value));
        }
        return size * count;
    }

    // Translates the request into options of the easy handle. The body, the header list, the error
    // buffer and the callback data are passed as pointers into the Transfer, not as copies, so
    // none of them may change while it runs.
    void configure(Transfer& t) {
        CURL* e = t.easy;
        const HttpRequest& request = t.request;
        curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Keeps libcurl from using signals for timeouts, which would be unsound with several
        // threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // A redirect comes back as an ordinary response. Following it here would reach a
        // destination that checkDestination never saw.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_SHARE, share_);
        // libcurl takes proxies from the environment. A request to this computer must not
        // travel through one: plain http is allowed only here, and its bearer token would
        // reach the proxy in clear.
        if (t.loopback) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options_.connectTimeout.count()));
        // No limit on the total time: a transfer fails only after staying below 1 byte per second
        // for the idle timeout, so a long but moving download goes on. libcurl reads both timeouts
        // as seconds.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.idleTimeout.count()));
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer.data());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);

        bool hasContentType = false, hasExpect = false;
        for (const auto& [name, value] : request.headers) {
            // "Name;" is libcurl's spelling of a header with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            t.headerList = curl_slist_append(t.headerList, line.c_str());
            if (equalsIgnoringASCIICase(name, "Content-Type")) hasContentType = true;
            if (equalsIgnoringASCIICase(name, "Expect")) hasExpect = true;
            // libcurl decodes a content encoding only when it is told which ones were asked
            // for; the request's own header is what goes on the wire.
            if (equalsIgnoringASCIICase(name, "Accept-Encoding"))
                curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, value.c_str());
        }

        const std::string& method = request.method;
        // These three methods send a body even when it is empty, so that a length of 0 is stated.
        // Another method, such as DELETE, takes this path only when it has a body.
        bool sendsBody = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
        // Tested first, so a body given with HEAD is not sent. NOBODY also tells libcurl not to
        // wait for a response body.
        if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (sendsBody) {
            // The explicit size lets the body contain zero bytes; without it libcurl would measure
            // the data as a C string.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
            // POSTFIELDS makes the request a POST; this changes only the method's name on the
            // wire.
            if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
            // Without these libcurl would add a form content type and wait for a 100 reply.
            if (!hasContentType) t.headerList = curl_slist_append(t.headerList, "Content-Type:");
            if (!hasExpect) t.headerList = curl_slist_append(t.headerList, "Expect:");
        } else if (method != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        // Set after the last append, because the list's head is null until the first header is
        // added.
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
    }

    // The easy handle goes here, on this thread, before the waiting chain may resume: it
    // uses the share, which must not outlive the engine nor be touched by another thread.
    void finish(const std::shared_ptr<Transfer>& t) {
        if (t->easy) {
            curl_easy_cleanup(t->easy);
            t->easy = nullptr;
        }
        if (t->headerList) {
            curl_slist_free_all(t->headerList);
            t->headerList = nullptr;
        }
        // Moved out so that the closure dies with this call. It holds the chain, whose frame holds
        // this transfer, and leaving it in place would keep that circle alive.
        auto done = std::move(t->onDone);
        t->onDone = nullptr;
        if (done) done();
    }

    void start(const std::shared_ptr<Transfer>& t) {
        // Catches a cancel that reached the engine before the transfer did: its id matched nothing
        // and was dropped, but the flag was set first and is still seen here.
        if (t->cancelRequested.load()) {
            t->cancelled = true;
            finish(t);
            return;
        }
        t->easy = curl_easy_init();
        if (!t->easy) {
            t->error.emplace(TransportError::Code::unknown, "The transfer could not be set up.");
            finish(t);
            return;
        }
        configure(*t);
        if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
            t->error.emplace(TransportError::Code::unknown, "The transfer could not be started.");
            finish(t);
            return;
        }
        // From here the transfer ends through complete() or abort(), whichever removes it from the
        // map first; the other then finds nothing and returns.
        active_.emplace(t->easy, t);
    }

    void abort(CURL* easy) {
        auto it = active_.find(easy);
        if (it == active_.end()) return;
        // A strong reference of its own, as erasing the entry may drop the engine's last one.
        auto t = it->second;
        active_.erase(it);
        // libcurl wants an easy handle out of the multi handle before finish() cleans it up.
        curl_multi_remove_handle(multi_, easy);
        t->cancelled = true;
        finish(t);
    }

    void complete(CURL* easy, CURLcode result) {
        auto it = active_.find(easy);
        if (it == active_.end()) return;
        auto t = it->second;
        active_.erase(it);
        curl_multi_remove_handle(multi_, easy);
        // OK means that an HTTP exchange took place, whatever its status: a 404 is a response with
        // status 404, not a TransportError.
        if (result == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            t->response.status = static_cast<int>(status);
        } else {
            // libcurl does not fill the buffer for every failure, so the general text for the code
            // stands in. It is read before finish(), while the handle still exists.
            std::string message = t->errorBuffer[0] ? std::string(t->errorBuffer.data()) : curl_easy_strerror(result);
            transportLog().error("transfer failed: curl %{public}d, %s", static_cast<int>(result), message);
            t->error.emplace(codeFor(result), message, static_cast<int>(result));
        }
        finish(t);
    }

    // One turn takes the queued work, starts and aborts transfers, lets libcurl move data, reports
    // what has ended and then sleeps. Everything that touches an easy handle happens in this loop.
    void loop() {
        while (true) {
            std::deque<std::shared_ptr<Transfer>> incoming;
            std::vector<std::uint64_t> cancels;
            bool stopping;
            {
                std::lock_guard lock(mutex_);
                // Swapped out so the lock is held only briefly and finish() can resume chains
                // without it.
                incoming.swap(incoming_);
                cancels.swap(cancels_);
                stopping = stopping_;
            }
            // Starts come before cancels, so a cancel taken in the same turn as its transfer finds
            // it in the map.
            for (auto& t : incoming) {
                if (stopping) {
                    t->cancelled = true;
                    finish(t);
                } else {
                    start(t);
                }
            }
            for (std::uint64_t id : cancels) {
                for (auto& [easy, t] : active_) {
                    if (t->id == id) {
                        abort(easy);
                        // abort() has erased the entry this loop stands on, so the iteration must
                        // not go on.
                        break;
                    }
                }
            }
            // Queued transfers were finished as cancelled above, and the running ones follow here,
            // so no waiting chain is left without its resumption.
            if (stopping) {
                while (!active_.empty()) abort(active_.begin()->first);
                return;
            }

            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                // Copied out first: the message is no longer valid once complete() removes the
                // handle.
                CURL* easy = msg->easy_handle;
                CURLcode result = msg->data.result;
                complete(easy, result);
            }
            // Sleeps until a socket is ready, a wake-up comes or a second has passed; libcurl
            // shortens the wait when one of its own timers is due sooner.
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    static constexpr std::size_t kLockCount = 8;

    // Read by the engine thread without a lock, as it does not change after construction.
    Options options_;
    CURLM* multi_ = nullptr;
    CURLSH* share_ = nullptr;
    std::array<std::mutex, kLockCount> shareLocks_;
    std::atomic<std::uint64_t> lastId_{0};

    // Guards the two queues and the stop flag, which are all that other threads share with the
    // loop.
    std::mutex mutex_;
    std::deque<std::shared_ptr<Transfer>> incoming_;
    std::vector<std::uint64_t> cancels_;
    bool stopping_ = false;

    // Only the engine thread touches these.
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
    std::thread thread_;
};

namespace {

// Holds the engine weakly: destroying the transport must end its transfers, which a waiting
// chain keeping the engine alive would prevent.
struct TransferAwaiter {
    std::weak_ptr<CurlHttpTransport::Engine> engine;
    std::shared_ptr<CurlHttpTransport::Transfer> transfer;

    bool await_ready() const noexcept { return false; }

    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
        std::shared_ptr<detail::ChainContext> ctx = detail::chainOf(h);
        // Returning false goes on without suspending, and send() then throws Cancelled; nothing
        // was submitted.
        if (ctx->token.isCancelled()) {
            transfer->cancelled = true;
            return false;
        }
        // Held until this function returns, so the engine cannot go between the check and
        // submit().
        auto e = engine.lock();
        if (!e) {
            transfer->cancelled = true;
            return false;
        }
        // Runs on the engine thread but only posts the resumption to the chain's executor. The
        // pending work is finished after that, so there is no gap in which neither counts.
        transfer->onDone = [ctx, h, pending = PendingWork()]() mutable {
            detail::resumeChain(ctx, h);
            pending.finish();
        };
        std::weak_ptr<CurlHttpTransport::Engine> weakEngine = engine;
        std::weak_ptr<CurlHttpTransport::Transfer> weakTransfer = transfer;
        std::uint64_t id = transfer->id;
        // Registered before submit(), while this thread alone holds the transfer. The weak
        // pointers keep a long-lived token from holding the transfer or the engine. The flag is
        // set before the id is queued, which start() relies on.
        transfer->registration = ctx->token.onCancel([weakEngine, weakTransfer, id] {
            if (auto t = weakTransfer.lock()) t->cancelRequested = true;
            if (auto running = weakEngine.lock()) running->cancel(id);
        });
        // From here on the transfer may finish and resume the chain on another thread, so
        // nothing of this awaiter is touched after the hand-over.
        e->submit(transfer);
        return true;
    }

    void await_resume() const noexcept {}
};

}  // namespace

CurlHttpTransport::CurlHttpTransport() : CurlHttpTransport(Options{}) {}

CurlHttpTransport::CurlHttpTransport(Options options) : engine_(std::make_shared<Engine>(options)) {}

// Letting go of the engine ends its transfers, and the chains waiting in send() get Cancelled.
CurlHttpTransport::~CurlHttpTransport() = default;

CurlHttpTransport& CurlHttpTransport::shared() {
    // Never deleted, so it stays usable during static destruction and its thread is not joined at
    // exit.
    static CurlHttpTransport* transport = new CurlHttpTransport();
    return *transport;
}

// Being a lazy task, it checks the URL only when awaited, and a refused destination is thrown from
// that await rather than from the call.
Task<HttpResponse> CurlHttpTransport::send(HttpRequest request) {
    bool loopback = checkDestination(request.url);
    auto transfer = std::make_shared<Transfer>();
    transfer->loopback = loopback;
    transfer->id = engine_->nextId();
    transfer->request = std::move(request);
    TransferAwaiter awaiter{engine_, transfer};
    co_await awaiter;
    // After the wait only the transfer is used, not the transport, which may have been destroyed
    // meanwhile. Dropping the registration ends the link to the token.
    transfer->registration.reset();
    if (transfer->cancelled) throw Cancelled();
    if (transfer->error) throw *transfer->error;
    co_return std::move(transfer->response);
}

}  // namespace quill
