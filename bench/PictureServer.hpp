#pragma once

// A loopback HTTPS server of pictures, as a newsletter's senders host them: small PNG and
// JPEG thumbnails (real encoded bytes, a dozen different ones) under any path, each answered
// after a delay of 0 to 35 ms that depends on its path, over HTTP/1.1 with connections kept
// open. HTTPS because a message page upgrades every plain request. Its certificate is its
// own: a web session loads from it once told to trust it (trust()). Runs on a thread of its
// own, so it answers while the benchmark drives the main loop.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quill::bench {

class PictureServer {
public:
    PictureServer() {
        makePictures();
        GError* error = nullptr;
        certificate_ = g_tls_certificate_new_from_pem(kCertificateAndKey, -1, &error);
        if (!certificate_) throw std::runtime_error(std::string("picture server certificate: ") + error->message);
        std::unique_lock lock(mutex_);
        thread_ = std::thread([this] { serve(); });
        started_.wait(lock, [this] { return port_ != 0 || failed_; });
        if (failed_) throw std::runtime_error("picture server did not start");
    }
    ~PictureServer() {
        g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        thread_.join();
        g_object_unref(certificate_);
    }
    PictureServer(const PictureServer&) = delete;
    PictureServer& operator=(const PictureServer&) = delete;

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // Pictures answered since the server started.
    long served() const { return served_; }

    // Lets `session` load from this server.
    void trust(WebKitNetworkSession* session) const {
        webkit_network_session_allow_tls_certificate_for_host(session, certificate_, "127.0.0.1");
    }

private:
    // A self-signed certificate for 127.0.0.1 and its key, made for this benchmark alone.
    static constexpr const char* kCertificateAndKey =
        "-----BEGIN CERTIFICATE-----\n"
        "MIIBkDCCATagAwIBAgIUXCSLynvCeosnKaokm9noj5KZM8owCgYIKoZIzj0EAwIw\n"
        "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNzE2MTUyNloYDzIxMjYxMTIz\n"
        "MTYxNTI2WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
        "PQMBBwNCAAQjmGZ7/ylV1rXMl6dCmJPK2PchnfAfD4Td6GX1qyfDyXRy2G9YuNkO\n"
        "SUF6lhuc77BEANZr4fmeeIERWBva4A1Qo2QwYjAdBgNVHQ4EFgQUCM2+XwOe/sBl\n"
        "MffRb4QL3LywVVEwHwYDVR0jBBgwFoAUCM2+XwOe/sBlMffRb4QL3LywVVEwDwYD\n"
        "VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0gAMEUC\n"
        "IDJKYg4zbUy2zBD9AYkfbcJFaKbASuC3tSwxGp6Fj3LUAiEAv/eALjNqquTWS1XZ\n"
        "cuzJhMfS3ON7Do4pLp7EACVEyw8=\n"
        "-----END CERTIFICATE-----\n"
        "-----BEGIN PRIVATE KEY-----\n"
        "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgMSLqS6sJH6J4o4/t\n"
        "9caROBMyfoEQaCQLh5/zLrqxWbGhRANCAAQjmGZ7/ylV1rXMl6dCmJPK2PchnfAf\n"
        "D4Td6GX1qyfDyXRy2G9YuNkOSUF6lhuc77BEANZr4fmeeIERWBva4A1Q\n"
        "-----END PRIVATE KEY-----\n";

    struct Picture {
        std::string bytes;
        const char* type;
    };

    // Thumbnails of a story's size, with enough detail that they encode as photographs do.
    void makePictures() {
        for (int i = 0; i < 12; ++i) {
            GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 170, 96);
            guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
            int stride = gdk_pixbuf_get_rowstride(pixbuf);
            unsigned noise = 2654435761u * static_cast<unsigned>(i + 1);
            for (int y = 0; y < 96; ++y)
                for (int x = 0; x < 170; ++x) {
                    noise = noise * 1103515245u + 12345u;
                    guchar* p = pixels + y * stride + x * 3;
                    p[0] = static_cast<guchar>((x * (i + 1) + (noise >> 28)) & 0xff);
                    p[1] = static_cast<guchar>((y * 2 + i * 20 + (noise >> 27)) & 0xff);
                    p[2] = static_cast<guchar>(((x + y) * 3 / (i + 2) + (noise >> 26)) & 0xff);
                }
            gchar* buffer = nullptr;
            gsize size = 0;
            bool jpeg = i % 2 == 0;
            if (jpeg) gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "80", nullptr);
            else gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
            pictures_.push_back({std::string(buffer, size), jpeg ? "image/jpeg" : "image/png"});
            g_free(buffer);
            g_object_unref(pixbuf);
        }
    }

    void serve() {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        SoupServer* server = soup_server_new("tls-certificate", certificate_, nullptr);
        soup_server_add_handler(server, nullptr, +[](SoupServer*, SoupServerMessage* message, const char* path,
                                                     GHashTable*, gpointer self) {
            static_cast<PictureServer*>(self)->answer(message, path);
        }, this, nullptr);
        GError* error = nullptr;
        bool listening = soup_server_listen_local(
            server, 0, static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_HTTPS | SOUP_SERVER_LISTEN_IPV4_ONLY),
            &error);
        {
            std::lock_guard lock(mutex_);
            if (listening) {
                GSList* uris = soup_server_get_uris(server);
                port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
                g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            } else {
                failed_ = true;
                g_clear_error(&error);
            }
        }
        started_.notify_all();
        if (listening) g_main_loop_run(loop_);
        soup_server_disconnect(server);
        g_object_unref(server);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    void answer(SoupServerMessage* message, const char* path) {
        std::size_t hash = std::hash<std::string>{}(path);
        const Picture& picture = pictures_[hash % pictures_.size()];
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        soup_message_headers_replace(headers, "Cache-Control", "max-age=86400");
        soup_server_message_set_response(message, picture.type, SOUP_MEMORY_STATIC, picture.bytes.data(),
                                         picture.bytes.size());
        ++served_;
        int delay = static_cast<int>(hash / pictures_.size() % 8) * 5;
        if (delay == 0) return;
        soup_server_message_pause(message);
        GSource* later = g_timeout_source_new(static_cast<guint>(delay));
        g_source_set_callback(later, +[](gpointer held) -> gboolean {
            auto* message = static_cast<SoupServerMessage*>(held);
            soup_server_message_unpause(message);
            g_object_unref(message);
            return G_SOURCE_REMOVE;
        }, g_object_ref(message), nullptr);
        g_source_attach(later, context_);
        g_source_unref(later);
    }

    std::vector<Picture> pictures_;
    GTlsCertificate* certificate_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable started_;
    int port_ = 0;
    bool failed_ = false;
    std::atomic<long> served_{0};
    std::thread thread_;
};

}  // namespace quill::bench
