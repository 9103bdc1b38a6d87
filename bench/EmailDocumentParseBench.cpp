// Parse throughput of received messages: EmailDocument over the Gmail API's part tree against
// GMime over the same messages in raw form, measured in the same run. Throughput is counted in
// bytes of the raw message for both sides, so the printed ratio is GMime's time over ours.
//
// The part tree is the service's "full" format: text bodies inline as base64url, attachments
// by id. The "inline" case also carries the large attachment's bytes inline, which the
// service never does, to show the cost of moving them through the JSON decoder.
//
// A second table takes hostile HTML parts (many attributes, unclosed tags, deep nesting, stray
// end tags, markup hidden in comments and scripts, NULs, long names, control characters, bare
// "&"), each followed by a plain footer, through all the work a stored body gets outside the
// engine: made into a document, read for find and the height estimate, read by the code
// detector and wrapped into its page. Against a balanced newsletter part of the same size, at
// 1 MB and 5 MB: each within 3x the balanced one's time.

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
#include "AutoFill/VerificationCodeDetector.hpp"
#include "Shared/Base64URL.hpp"
#include "ThreadDetail/MessagePage/EmailHTMLDocumentEnvelope.hpp"
#include "ThreadDetail/StoredText/StoredBodyText.hpp"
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

// A message of two inline parts: `html`, then a plain footer, as the service sends them.
MessagePayloadDTO htmlThenFooter(const std::string& html) {
    auto leaf = [](std::string type, std::string_view text) {
        MessagePayloadDTO part;
        part.mimeType = std::move(type);
        part.body = MessageBodyDTO{std::nullopt, static_cast<std::int64_t>(text.size()), base64URLEncodedString(text)};
        return part;
    };
    MessagePayloadDTO mixed;
    mixed.mimeType = "multipart/mixed";
    mixed.parts = {leaf("text/html; charset=utf-8", html), leaf("text/plain; charset=utf-8", "-- \nList footer")};
    return mixed;
}

struct HostilePart {
    std::string name;
    std::size_t size;
    std::string html;
    MessagePayloadDTO payload;
};

std::string sizeName(std::size_t size) { return std::to_string(size / 1024) + " KB"; }

std::vector<std::pair<std::string, std::string>> hostileHTML(std::size_t size) {
    std::vector<std::pair<std::string, std::string>> html;
    std::string balanced = "<html><body><table width=\"600\">";
    for (unsigned i = 0; balanced.size() < size; ++i)
        balanced += "<tr><td style=\"padding:8px\"><h2>Story " + std::to_string(i) + "</h2><p>" + prose(1000) +
                    "</p><p><a href=\"https://example.org/" + std::to_string(i) + "\">More</a></p></td></tr>";
    html.emplace_back("balanced", balanced + "</table></body></html>");
    std::string oneTag = "<b";
    for (unsigned i = 0; oneTag.size() < size; ++i) oneTag += " a" + std::to_string(i) + "=\"1\"";
    html.emplace_back("one tag, many attributes", oneTag + ">x</b>");
    std::string manyTags;
    for (unsigned i = 0; manyTags.size() < size; ++i) {
        manyTags += "<b";
        for (unsigned a = 0; a < 41; ++a) manyTags += " a" + std::to_string(a) + "=\"" + std::to_string(i) + "\"";
        manyTags += ">x";
    }
    html.emplace_back("unclosed, 41 attributes a tag", manyTags);
    html.emplace_back("unclosed tags", quill::bench::repeatedTo("<div><span><b><i>text ", size));
    html.emplace_back("deep nesting", quill::bench::repeatedTo("<table><tr><td>", size));
    html.emplace_back("stray end tags", quill::bench::repeatedTo("<p>x</div></span></td>", size));
    // An open quotation mark where no attribute is, then tags with many attributes.
    const std::string attributes = quill::bench::repeatedTo("<i a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8>", size);
    html.emplace_back("quote in a comment", "<!-- <a b=\" -->" + attributes);
    html.emplace_back("quote in a script", "<script>s='<a b=\"'</script>" + attributes);
    html.emplace_back("NULs", std::string(size, '\0'));
    html.emplace_back("long chunked names",
                      quill::bench::repeatedTo("<" + std::string(150, 'n') + " " + std::string(150, 'a') + "=1>", size));
    std::string controls;
    for (unsigned i = 0; controls.size() < size; ++i) controls += static_cast<char>(1 + i % 31);
    html.emplace_back("control characters", controls);
    html.emplace_back("bare ampersands", quill::bench::repeatedTo("& &x &# &#x &amp &lt", size));
    return html;
}

std::vector<HostilePart>& hostileParts() {
    static std::vector<HostilePart> parts = [] {
        std::vector<std::size_t> sizes = smoke() ? std::vector<std::size_t>{64 * 1024}
                                                 : std::vector<std::size_t>{1024 * 1024, 5 * 1024 * 1024};
        std::vector<HostilePart> out;
        for (std::size_t size : sizes)
            for (auto& [name, text] : hostileHTML(size)) out.push_back({name, size, text, htmlThenFooter(text)});
        return out;
    }();
    return parts;
}

std::string hostileName(const HostilePart& part) { return "Stored body/" + sizeName(part.size) + "/" + part.name; }

// The page a message view is given for a balanced body, made off the main loop.
void pageOfBody(benchmark::State& state, const HostilePart* part) {
    auto document = EmailDocument::make(part->payload);
    for (auto _ : state) benchmark::DoNotOptimize(EmailHTMLDocumentEnvelope::wrappedHTML(*document.html, true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * part->html.size()));
}

// Everything done to a received body outside the engine.
void storedBodyWork(benchmark::State& state, const HostilePart* part) {
    for (auto _ : state) {
        auto document = EmailDocument::make(part->payload);
        const std::string& html = *document.html;
        StoredBodyText text(html);
        benchmark::DoNotOptimize(text.find("footer", 0));
        benchmark::DoNotOptimize(VerificationCodeDetector::plainText(html));
        benchmark::DoNotOptimize(EmailHTMLDocumentEnvelope::wrappedHTML(html, false));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * part->html.size()));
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
    for (const auto& p : hostileParts()) {
        benchmark::RegisterBenchmark(hostileName(p).c_str(), storedBodyWork, &p);
        if (p.name == "balanced")
            benchmark::RegisterBenchmark(("Page/" + sizeName(p.size)).c_str(), pageOfBody, &p);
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
    std::printf("\nStored body work, time against a balanced part of the same size (goal: at most 3x)\n");
    std::printf("%-32s %10s %10s %8s\n", "part", "bytes", "ms", "ratio");
    auto& t = reporter.times;
    for (const auto& p : hostileParts()) {
        auto c = t.find(hostileName(p));
        auto balanced = t.find("Stored body/" + sizeName(p.size) + "/balanced");
        if (c == t.end() || balanced == t.end()) continue;
        std::printf("%-32s %10zu %10.1f %7.2fx\n", p.name.c_str(), p.html.size(), c->second / 1e6,
                    c->second / balanced->second);
    }
    std::printf("\nThe page of a balanced body (made on a worker), against 100 ms (goal: at most 1 at 5 MB)\n");
    for (const auto& p : hostileParts()) {
        auto page = t.find("Page/" + sizeName(p.size));
        if (p.name != "balanced" || page == t.end()) continue;
        std::printf("ratio: page of a %s body / 100 ms = %.3f (%.1f ms)\n", sizeName(p.size).c_str(),
                    page->second / 1e8, page->second / 1e6);
    }
    benchmark::Shutdown();
    return 0;
}
