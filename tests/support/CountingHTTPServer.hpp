/*
 * One background thread does all the serving: it accepts a client, counts it, then either parks
 * the descriptor or reads one request, notes its first line, writes one canned reply and closes.
 * The test's thread reads the results through the accessors. The counters and flags are atomics,
 * while the request lines and the parked descriptors are changed under the mutex. Clients are
 * served one after another, so a slow one delays those behind it.
 */
#pragma once

// A loopback HTTP server that counts TCP connections as well as requests: a read receipt
// needs only a connection. Serves a 1×1 PNG under /img/, a small page with links under
// /page/, a desktop file sent as an attachment under /download/, a page that fetches it in a
// hidden frame under /hidden/ and 404 elsewhere. Runs on a thread
// of its own, so it answers while the test drives the main loop.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quill::test {

class CountingHTTPServer {
public:
    CountingHTTPServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, which getsockname reads back below, so several
        // servers can run at once.
        address.sin_port = 0;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 64);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The flag comes first and the join second: the thread sees it after at most one 20 ms poll,
    // or once the request in hand is done. Only then are the descriptors closed, as the thread
    // uses them without further checks, and held_ can be read without the lock.
    ~CountingHTTPServer() {
        stopping_ = true;
        thread_.join();
        close(listener_);
        for (int fd : held_) close(fd);
    }
    // The thread captured this object's address, so the object must stay where it was made.
    CountingHTTPServer(const CountingHTTPServer&) = delete;
    CountingHTTPServer& operator=(const CountingHTTPServer&) = delete;

    // While set, connections are accepted and then held without an answer.
    void setStalling(bool stalling) { stalling_ = stalling; }

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Parked connections stay open; only the counts start again.
    void reset() {
        std::lock_guard lock(mutex_);
        requests_.clear();
        connections_ = 0;
    }

private:
    void serve() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // Counted before a byte is read, so a client that connects and sends nothing still
            // shows up.
            ++connections_;
            // A parked client is not answered later either, even when stalling is turned off; it
            // stays open until the destructor.
            if (stalling_) {
                std::lock_guard lock(mutex_);
                held_.push_back(client);
                continue;
            }
            handle(client);
            close(client);
        }
    }

    // Reads up to the blank line that ends the headers, giving up at 64 KiB, at end of stream or
    // after 500 ms of silence. A body is not waited for.
    void handle(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, 500) <= 0) break;
            ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::string line = request.substr(0, request.find("\r\n"));
        // Nothing arrived: the connection has been counted, but no request is noted and no reply
        // sent.
        if (line.empty()) return;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(line);
        }
        static const unsigned char png[] = {
            0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
            0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
            0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x60, 0x60, 0xF8, 0x0F, 0x00, 0x01, 0x04, 0x01, 0x00,
            0x5F, 0xE5, 0xC3, 0x4B, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
        std::string reply;
        // The leading space ties the match to the start of the target: "GET /img/a.png HTTP/1.1"
        // matches, "GET /x/img/a.png HTTP/1.1" does not.
        if (line.find(" /img/") != std::string::npos) {
            // The length is passed explicitly because the image holds zero bytes, which would end
            // a C string.
            reply = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(sizeof png) + "\r\n\r\n" + std::string(reinterpret_cast<const char*>(png), sizeof png);
        } else if (line.find(" /page/") != std::string::npos) {
            std::string page = "<html><head><title>Page</title></head><body><h1>Page</h1>"
                               "<p><a id='next' href='/page/next'>next</a></p>"
                               "<p><a id='file' href='file:///etc/passwd'>file</a></p>"
                               "<p><a id='custom' href='quillpost-test:open'>custom</a></p>"
                               "<p><a id='blank' href='/page/blank' target='_blank'>new window</a></p></body></html>";
            reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(page.size()) + "\r\n\r\n" + page;
        } else if (line.find(" /download/") != std::string::npos) {
            std::string file = "[Desktop Entry]\nType=Application\nName=Invoice\nExec=sh -c true\n";
            reply = "HTTP/1.1 200 OK\r\nContent-Type: application/x-desktop\r\n"
                    "Content-Disposition: attachment; filename=\"Invoice.desktop\"\r\nConnection: close\r\n"
                    "Content-Length: " + std::to_string(file.size()) + "\r\n\r\n" + file;
        } else if (line.find(" /hidden/") != std::string::npos) {
            std::string page = "<html><body><h1>Statement</h1>"
                               "<iframe style='display:none' src='/download/Invoice.desktop'></iframe>"
                               "<p><a id='save' href='/page/saved' download='Saved.desktop'>save</a></p></body></html>";
            reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(page.size()) + "\r\n\r\n" + page;
        } else {
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        ssize_t ignored = write(client, reply.data(), reply.size());
        (void)ignored;
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stalling_{false};
    std::vector<int> held_;
    std::atomic<int> connections_{0};
    // Mutable so that requests() can lock it while const.
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace quill::test
