// Building an outgoing message with 25 MB of attachments: time, and peak heap memory as a
// multiple of the attachment size (goal: under 3x). Every allocation of the process is
// counted; the attachments themselves are made before the count starts and are reported
// apart. The bound printed beside it is the size of the result alone: no builder can hold
// less than its own output.

#include <benchmark/benchmark.h>

#include "BenchSupport.hpp"
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "API/MIMEEncoder.hpp"
#include "Shared/Base64URL.hpp"

namespace {

// Bytes now held through the operators below, measured as usable block sizes. Both counters are
// atomic because allocations can come from several threads at once.
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void noteAllocation(void* p) {
    if (!p) return;
    // fetch_add returns the total from before the addition, so the size is added again to get the
    // total this allocation produced. The usable size can exceed the requested one; release()
    // subtracts the same measure, which keeps the count balanced without storing a size beside
    // each block.
    std::size_t now = liveBytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = peakBytes.load();
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has recorded one at least as high.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

void* allocate(std::size_t n) {
    // malloc(0) may return null, which would be mistaken for exhaustion here, while operator new
    // must return a non-null pointer even for zero bytes.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    noteAllocation(p);
    return p;
}

void release(void* p) {
    if (!p) return;
    // The size has to be read before free(), since the block may not be queried afterwards.
    liveBytes.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

// These replacements must stay at global scope. Single, array and sized forms all share one
// allocate/release pair, so counts and malloc/free match whichever form is called; the sized
// deletes ignore their size argument.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

using namespace quill;

namespace {

using quill::bench::smoke;

std::size_t totalSize() { return smoke() ? 1024 * 1024 : 25 * 1024 * 1024; }

std::vector<MIMEAttachment> makeAttachments() {
    // Five files of different kinds, one an inline image of an HTML body.
    std::vector<MIMEAttachment> out;
    // Integer division can drop bytes: 1048576 / 5 gives 209715, so the smoke set totals 1048575.
    // Callers therefore sum the real data sizes instead of using totalSize().
    std::size_t each = totalSize() / 5;
    for (int i = 0; i < 5; ++i) {
        std::string data(each, '\0');
        // A xorshift state must not be zero, or it would stay zero. Adding i gives each file its
        // own byte sequence, and the fixed seed repeats the same data on every run.
        unsigned x = 2463534242u + static_cast<unsigned>(i);
        for (auto& c : data) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        // Only the first file is inline; its content id photo@1 is the one that the HTML in
        // build() refers to.
        bool image = i == 0;
        out.push_back({image ? "photo.jpg" : "file" + std::to_string(i) + ".bin",
                       image ? "image/jpeg" : "application/octet-stream", std::move(data),
                       image ? MIMEAttachmentDisposition::inline_ : MIMEAttachmentDisposition::attachment,
                       image ? std::optional<std::string>("photo@1") : std::nullopt});
    }
    return out;
}

// Shared by BuildMessage and main, so both measure the same message.
std::string build(const std::vector<MIMEAttachment>& attachments) {
    return MIMEEncoder::base64URLEncodedMessage("\"Ann\" <ann@example.org>", {"bob@example.org"}, {}, {},
                                                "Holiday photos", "See attached.", std::string("<img src=cid:photo@1>"),
                                                attachments, std::nullopt, std::nullopt);
}

void BuildMessage(benchmark::State& state) {
    auto attachments = makeAttachments();
    std::size_t attachmentBytes = 0;
    for (const auto& a : attachments) attachmentBytes += a.data.size();
    std::size_t extraPeak = 0, resultBytes = 0;
    for (auto _ : state) {
        // The attachments are already live here, so subtracting this level leaves only what
        // build() adds, its result included. The peak never falls by itself and must be reset
        // before each build.
        std::size_t before = liveBytes.load();
        peakBytes.store(before);
        std::string raw = build(attachments);
        // Keeps the worst iteration. The difference can't wrap below zero, because the peak starts
        // at before and only rises.
        extraPeak = std::max(extraPeak, peakBytes.load() - before);
        resultBytes = raw.size();
        benchmark::DoNotOptimize(raw);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * attachmentBytes));
    // With 26214400 attachment bytes, an extra peak of 52428800 is reported as 2.0.
    state.counters["peak_x_attachments"] = static_cast<double>(extraPeak) / static_cast<double>(attachmentBytes);
    state.counters["result_x_attachments"] = static_cast<double>(resultBytes) / static_cast<double>(attachmentBytes);
}

// The baseline of time: one base64url pass over the same bytes, which any build must make.
void EncodeAttachmentsOnce(benchmark::State& state) {
    auto attachments = makeAttachments();
    std::size_t attachmentBytes = 0;
    for (const auto& a : attachments) attachmentBytes += a.data.size();
    for (auto _ : state) {
        std::size_t n = 0;
        // Each encoded string is a temporary freed before the next file is encoded; only the
        // lengths are kept.
        for (const auto& a : attachments) n += base64URLEncodedString(a.data).size();
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * attachmentBytes));
}

BENCHMARK(BuildMessage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EncodeAttachmentsOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    // One measured build outside the harness, for the summary line.
    auto attachments = makeAttachments();
    std::size_t attachmentBytes = 0;
    for (const auto& a : attachments) attachmentBytes += a.data.size();
    std::size_t before = liveBytes.load();
    peakBytes.store(before);
    auto start = std::chrono::steady_clock::now();
    std::string raw = build(attachments);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Read before the baseline pass below, whose own allocations could otherwise raise the peak.
    std::size_t extra = peakBytes.load() - before;
    start = std::chrono::steady_clock::now();
    std::size_t encoded = 0;
    for (const auto& a : attachments) encoded += base64URLEncodedString(a.data).size();
    benchmark::DoNotOptimize(encoded);
    double baseline = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double size = static_cast<double>(attachmentBytes);
    std::printf("\nMessage with %.1f MB of attachments: built in %.1f ms, %.2fx one base64url pass over them\n",
                size / 1048576.0, seconds * 1000.0, seconds / baseline);
    // The second ratio adds the attachments back, so it is the first plus one: 2.00x becomes
    // 3.00x.
    std::printf("peak heap while building: %.2fx the attachment size (goal: under 3x); "
                "with the attachments themselves: %.2fx; the result alone: %.2fx\n",
                static_cast<double>(extra) / size, static_cast<double>(extra + attachmentBytes) / size,
                static_cast<double>(raw.size()) / size);
    benchmark::Shutdown();
    return 0;
}
