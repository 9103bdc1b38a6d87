// Parse throughput of received messages: EmailDocument over the Gmail API's part tree against
// GMime over the same messages in raw form, measured in the same run. Throughput is counted in
// bytes of the raw message for both sides, so the printed ratio is GMime's time over ours.
//
// The part tree is the service's "full" format: text bodies inline as base64url, attachments
// by id. The "inline" case also carries the large attachment's bytes inline, which the
// service never does, to show the cost of moving them through the JSON decoder.

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "API/DecodingError.hpp"
#include "BenchSupport.hpp"
#include "API/EmailDocument.hpp"
#include "API/MIMEEncoder.hpp"
#include "Shared/Base64URL.hpp"
// The independent reader of the tests, which also writes the service's part tree.
#include "../tests/API/GMimeReader.hpp"

using namespace quill;

namespace {

using quill::bench::smoke;

struct Sample {
    std::string name;
    std::string raw;       // RFC 5322 text
    std::string json;      // the service's payload JSON
    std::optional<MessagePayloadDTO> payload;
};

std::string pseudoRandomBytes(std::size_t n, unsigned seed) {
    std::string out(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

std::string prose(std::size_t n) {
    static const char* words[] = {"mail", "caf\xc3\xa9", "schedule", "r\xc3\xa9sum\xc3\xa9", "meeting", "notes",
                                  "project", "\xe2\x80\x94", "update", "quarterly", "report", "thanks"};
    std::string out;
    for (unsigned i = 0; out.size() < n; ++i) {
        out += words[(i * 7) % 12];
        out += (i % 13 == 12) ? "\r\n" : " ";
    }
    return out;
}

std::string newsletterHTML(std::size_t n) {
    std::string out = "<html><body><table width=\"600\">";
    for (unsigned i = 0; out.size() < n; ++i)
        out += "<tr><td style=\"padding:8px;font-family:sans-serif\"><h2>Story " + std::to_string(i) +
               "</h2><p>" + prose(300) + "</p><img src=\"cid:img" + std::to_string(i % 3) + "\"></td></tr>";
    return out + "</table></body></html>";
}

Sample makeSample(std::string name, std::string raw, bool inlineAttachments = false) {
    nlohmann::json payload = *test::gmailPayload(raw, inlineAttachments);
    Sample s{std::move(name), std::move(raw), payload.dump(), std::nullopt};
    s.payload = decodeRecord<MessagePayloadDTO>(s.json);
    return s;
}

std::vector<Sample>& corpus() {
    static std::vector<Sample> samples = [] {
        const std::size_t big = smoke() ? 256 * 1024 : 10 * 1024 * 1024;
        const std::string from = "\"Newsletter Team\" <news@example.org>";
        const std::vector<std::string> to = {"reader@example.org"};
        std::vector<Sample> out;
        out.push_back(makeSample("plain", MIMEEncoder::encode(from, to, {}, {}, "Weekly plain note", prose(6000),
                                                              std::nullopt, {}, std::nullopt, std::nullopt)));
        std::vector<MIMEAttachment> images;
        for (int i = 0; i < 3; ++i)
            images.push_back({"img" + std::to_string(i) + ".png", "image/png", pseudoRandomBytes(20000, i),
                              MIMEAttachmentDisposition::inline_, "img" + std::to_string(i)});
        out.push_back(makeSample("newsletter",
                                 MIMEEncoder::encode(from, to, {}, {}, "Caf\xc3\xa9 news", prose(8000),
                                                     newsletterHTML(120000), images, std::nullopt, std::nullopt)));
        std::vector<MIMEAttachment> many;
        for (int i = 0; i < 19; ++i) {
            bool text = i % 2 == 0;
            many.push_back({"part" + std::to_string(i) + (text ? ".txt" : ".bin"),
                            text ? "text/plain" : "application/octet-stream",
                            text ? prose(4000) : pseudoRandomBytes(8000, 100 + i), MIMEAttachmentDisposition::attachment,
                            std::nullopt});
        }
        out.push_back(makeSample("20 parts", MIMEEncoder::encode(from, to, {}, {}, "Twenty parts", prose(2000),
                                                                 std::nullopt, many, std::nullopt, std::nullopt)));
        std::vector<MIMEAttachment> large = {{"archive.zip", "application/zip", pseudoRandomBytes(big, 7),
                                              MIMEAttachmentDisposition::attachment, std::nullopt}};
        std::string bigRaw = MIMEEncoder::encode(from, to, {}, {}, "Large file", prose(1000), std::nullopt, large,
                                                 std::nullopt, std::nullopt);
        out.push_back(makeSample("large attachment", bigRaw));
        out.push_back(makeSample("large attachment inline", bigRaw, true));
        return out;
    }();
    return samples;
}

void ourParseFromJSON(benchmark::State& state, const Sample* s) {
    for (auto _ : state) {
        auto payload = decodeRecord<MessagePayloadDTO>(s->json);
        auto document = EmailDocument::make(payload);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s->raw.size()));
}

void ourParseFromPayload(benchmark::State& state, const Sample* s) {
    for (auto _ : state) {
        auto document = EmailDocument::make(s->payload);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s->raw.size()));
}

// The same work with GMime: parse, walk every part, decode every text body to UTF-8.
void walk(GMimeObject* object, std::size_t& textBytes) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            walk(g_mime_multipart_get_part(multipart, i), textBytes);
        return;
    }
    benchmark::DoNotOptimize(g_mime_object_get_content_id(object));
    benchmark::DoNotOptimize(g_mime_object_get_disposition(object));
    if (GMIME_IS_TEXT_PART(object) && !g_mime_part_is_attachment(GMIME_PART(object))) {
        char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(object));
        if (text) textBytes += std::strlen(text);
        g_free(text);
    }
}

void gmimeParse(benchmark::State& state, const Sample* s) {
    for (auto _ : state) {
        GMimeMessage* message = test::gmimeMessage(s->raw);
        std::size_t textBytes = 0;
        walk(g_mime_message_get_mime_part(message), textBytes);
        benchmark::DoNotOptimize(textBytes);
        g_object_unref(message);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s->raw.size()));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const auto& s : corpus()) {
        benchmark::RegisterBenchmark(("EmailDocument from JSON/" + s.name).c_str(), ourParseFromJSON, &s);
        benchmark::RegisterBenchmark(("EmailDocument from payload/" + s.name).c_str(), ourParseFromPayload, &s);
        benchmark::RegisterBenchmark(("GMime/" + s.name).c_str(), gmimeParse, &s);
    }
    quill::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nThroughput ratio against GMime (above 1: EmailDocument is faster; goal: at least 1)\n");
    std::printf("%-26s %10s %16s %16s\n", "message", "raw bytes", "from JSON", "from payload");
    for (const auto& s : corpus()) {
        auto& t = reporter.times;
        auto g = t.find("GMime/" + s.name), j = t.find("EmailDocument from JSON/" + s.name),
             p = t.find("EmailDocument from payload/" + s.name);
        if (g == t.end() || j == t.end() || p == t.end()) continue;
        std::printf("%-26s %10zu %15.2fx %15.2fx\n", s.name.c_str(), s.raw.size(), g->second / j->second,
                    g->second / p->second);
    }
    benchmark::Shutdown();
    return 0;
}
