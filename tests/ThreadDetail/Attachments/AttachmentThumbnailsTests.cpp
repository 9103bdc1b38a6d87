/*
 * Checks thumbnail decoding and the thumbnail cache on pictures built in memory, without a window
 * or files on disk. Two helpers encode real pictures through GdkPixbuf, while pngDeclaring
 * assembles a PNG chunk by chunk so that its header can promise far more pixels than its data
 * holds. The tests pass those bytes to the decoder and compare sizes, refusals and the growth of
 * the process's peak memory. The cache test reuses one decoded thumbnail under several keys, so
 * the bound can be worked out from a single entry's size.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "ThreadDetail/Attachments/AttachmentThumbnails.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill {
namespace {

// The encoder allocates the buffer, so it is copied into the string and released with g_free. A
// failure is reported with EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::string pngOfSize(int width, int height) {
    auto pixbuf = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
    gdk_pixbuf_fill(pixbuf.get(), 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr));
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

// Bitwise CRC-32 as PNG chunks require it: start from all ones, take the low bit first, invert at
// the end. A wrong sum could get a chunk rejected as corrupt, and the size check would then not be
// what is tested.
std::uint32_t crc32(std::string_view data) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char byte : data) {
        crc ^= byte;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void appendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// The length counts the data alone, but the checksum covers the type and the data together.
void appendChunk(std::string& out, std::string_view type, std::string_view data) {
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    std::string typed = std::string(type) + std::string(data);
    out += typed;
    appendBigEndian(out, crc32(typed));
}

// A file whose header declares width × height RGBA pixels, followed by `rows` valid rows of
// pixel data (zeros compress to almost nothing): a decoder that went on would fill that many
// rows of a buffer of the declared size.
std::string pngDeclaring(std::uint32_t width, std::uint32_t height, std::uint32_t rows) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    // The explicit length keeps the zero bytes; built from the bare literal, the string would end
    // at the first of them.
    header += std::string("\x08\x06\x00\x00\x00", 5);
    appendChunk(png, "IHDR", header);

    z_stream stream{};
    deflateInit(&stream, Z_BEST_SPEED);
    // One row is a filter byte plus four bytes per pixel: 400 001 bytes for a width of 100 000.
    std::vector<unsigned char> zeros(1 + std::size_t{width} * 4, 0);
    std::vector<unsigned char> out(1 << 16);
    std::string idat;
    // A completely filled output buffer means deflate may hold more, so it is called again until
    // some room is left over.
    auto pump = [&](int flush) {
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            idat.append(reinterpret_cast<char*>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    // deflate advances next_in and uses up avail_in, so both are set again for every row.
    for (std::uint32_t r = 0; r < rows; ++r) {
        stream.next_in = zeros.data();
        stream.avail_in = static_cast<uInt>(zeros.size());
        pump(Z_NO_FLUSH);
    }
    pump(Z_FINISH);
    deflateEnd(&stream);
    appendChunk(png, "IDAT", idat);
    appendChunk(png, "IEND", "");
    return png;
}

// This is a high-water mark that never falls, in kilobytes on Linux; only the difference between
// two readings tells anything.
long peakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// 400 × 200 in 100 × 100 is limited by width and gives 100 × 50; 200 × 400 in 210 × 92 is limited
// by height, 92 / 400 = 0.23, and gives 46 × 92. 50 × 20 already fits and is not enlarged.
TEST(AttachmentThumbnails, DecodesAtTheShownSizeKeepingTheAspect) {
    struct Case { int width, height, maxWidth, maxHeight, expectedWidth, expectedHeight; };
    for (auto c : std::vector<Case>{{400, 200, 100, 100, 100, 50}, {200, 400, 210, 92, 46, 92}, {50, 20, 210, 92, 50, 20}}) {
        auto thumbnail = test::runTask(AttachmentThumbnails::decodeOnWorker(pngOfSize(c.width, c.height), c.maxWidth, c.maxHeight));
        ASSERT_TRUE(thumbnail) << c.width << "x" << c.height;
        EXPECT_EQ(thumbnail->width, c.expectedWidth);
        EXPECT_EQ(thumbnail->height, c.expectedHeight);
    }
    EXPECT_FALSE(AttachmentThumbnails::decode("not an image", 100, 100));
    EXPECT_FALSE(AttachmentThumbnails::decode("", 100, 100));
    EXPECT_FALSE(AttachmentThumbnails::decodeFile("/nonexistent/file.png", 100, 100));
}

TEST(AttachmentThumbnails, AHugeDeclaredSizeIsRefusedWithoutALargeAllocation) {
    // 500 rows of 400 000 bytes: 200 MB of pixels a decoder that went on would write.
    auto bomb = pngDeclaring(100000, 100000, 500);
    ASSERT_LT(bomb.size(), 2u * 1024 * 1024);
    // Read after the large file is built, so that building it is not counted as the decoder's
    // memory.
    long before = peakResidentKilobytes();
    EXPECT_FALSE(AttachmentThumbnails::decode(bomb, 210, 92));
    // Just over the limit is refused too; 10 000 × 5 000 pixels would be exactly allowed.
    EXPECT_FALSE(AttachmentThumbnails::decode(pngDeclaring(10000, 5001, 10), 210, 92));
    long grown = peakResidentKilobytes() - before;
    EXPECT_LT(grown, 64 * 1024) << "peak resident memory grew by " << grown << " kB";
}

// Made without an alpha channel, which JPEG cannot store.
std::string encoded(const char* format, int width, int height) {
    auto pixbuf = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
    gdk_pixbuf_fill(pixbuf.get(), 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, format, nullptr, nullptr));
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

// Inline pictures are offered for copying, saving and dragging only when their bytes decode
// as the picture type they claim.
TEST(AttachmentThumbnails, BytesDecodeOnlyAsThePictureTypeTheyClaim) {
    const std::string png = pngOfSize(30, 20);
    const std::string jpeg = encoded("jpeg", 30, 20);
    gsize gifSize = 0;
    guchar* gifBytes = g_base64_decode("R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==", &gifSize);
    const std::string gif(reinterpret_cast<const char*>(gifBytes), gifSize);
    g_free(gifBytes);
    const std::string html = "<html><body><form action='https://example.net/pay'>Invoice</form></body></html>";
    struct Case {
        const char* what;
        std::string bytes;
        const char* claimed;
        bool decodes;
    };
    for (const Case& c : std::vector<Case>{
             {"png as png", png, "image/png", true},
             {"png, type in capitals with a parameter", png, "IMAGE/PNG; name=a.png", true},
             {"jpeg as jpeg", jpeg, "image/jpeg", true},
             {"jpeg as jpg", jpeg, "image/jpg", true},
             {"gif as gif", gif, "image/gif", true},
             {"html as png", html, "image/png", false},
             {"png as jpeg", png, "image/jpeg", false},
             {"jpeg as png", jpeg, "image/png", false},
             {"png as html", png, "text/html", false},
             {"png as a bare type", png, "image", false},
             {"huge png as png", pngDeclaring(100000, 100000, 10), "image/png", false},
             {"nothing", "", "image/png", false}}) {
        EXPECT_EQ(AttachmentThumbnails::decodeAs(c.bytes, c.claimed, 140, 140).has_value(), c.decodes) << c.what;
    }
    // 30 × 20 is halved to fit a width of 15, which leaves a height of 10.
    auto fitted = AttachmentThumbnails::decodeAs(png, "image/png", 15, 15);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->width, 15);
    EXPECT_EQ(fitted->height, 10);
}

TEST(AttachmentThumbnails, TheCacheKeepsItsByteBoundDroppingTheLeastRecentlyUsed) {
    auto thumbnail = *AttachmentThumbnails::decode(pngOfSize(100, 100), 100, 100);
    std::size_t one = thumbnail.byteSize();
    // Room for two and a half entries: the third put must drop exactly one. Because a was read
    // after b was stored, b is the one to go.
    ThumbnailCache cache(one * 2 + one / 2);
    cache.put("a", thumbnail);
    cache.put("b", thumbnail);
    EXPECT_TRUE(cache.get("a"));  // a is now the most recent
    cache.put("c", thumbnail);
    EXPECT_TRUE(cache.get("a"));
    EXPECT_FALSE(cache.get("b"));
    EXPECT_TRUE(cache.get("c"));
    EXPECT_LE(cache.byteSize(), one * 2 + one / 2);
    EXPECT_EQ(cache.count(), 2u);

    ThumbnailCache tiny(one - 1);
    tiny.put("x", thumbnail);
    EXPECT_EQ(tiny.count(), 0u) << "an entry larger than the whole cache is not kept";
}

}  // namespace
}  // namespace quill
