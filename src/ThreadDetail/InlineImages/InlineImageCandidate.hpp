#pragma once

// An image a message carries inline as a base64 data: URL, ready to be copied, saved or
// dragged out as a file.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quill {

class InlineImageCandidate {
public:
    // None unless `source` is a strict base64 "data:image/…" URL.
    static std::optional<InlineImageCandidate> make(std::string_view filename, std::string_view source);
    // (MIME type as written, decoded bytes).
    static std::optional<std::pair<std::string, std::string>> parseDataURL(std::string_view source);
    // The name cleaned as attachment names are: no control or bidirectional characters, no
    // leading dots, at most 255 bytes cut at a character boundary with the extension kept.
    static std::string sanitizedFilename(std::string_view filename);

    // A drag of the image starts once the pointer is this far from the press.
    static constexpr double kDragDistance = 3;
    static bool hasMovedEnoughForDrag(double dx, double dy);
    // The drag picture's size: the larger side at most 140, small pictures as they are, and
    // 96 × 96 for a picture without a size.
    static std::pair<double, double> fittedDragSize(double width, double height);

    const std::string& filename() const { return filename_; }
    const std::string& mimeType() const { return mimeType_; }
    const std::string& data() const { return data_; }
    std::string normalizedMimeType() const;

    // Writes the bytes to a new private folder (0700, file 0600, never through a link) in this
    // instance's own folder (InstanceFolder) under the user's runtime folder; each call makes a
    // new folder. Throws std::system_error.
    std::filesystem::path writeTemporaryFile() const;
    // The folder that holds the instances' folders.
    static std::filesystem::path temporaryRoot();
    static void removeTemporaryFiles();
    // What ended instances left there (at start-up, `start` being this instance's start); a
    // running instance's pictures stay. Blocking.
    static void removeTemporaryFilesOfEndedInstances(std::chrono::system_clock::time_point start);

private:
    InlineImageCandidate() = default;
    std::string filename_;
    std::string mimeType_;
    std::string data_;
};

}  // namespace quill
