#pragma once

// Turns a file the user chose (or dropped into the body) into a compose attachment. The
// file is read and, for an inline image, decoded on the worker pool; adding the result to
// the state is the caller's step.

#include <stdexcept>
#include <string>

#include "Compose/ComposeAttachment.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace quill {

// An inline import whose bytes are not an image.
class ComposeAttachmentImportError : public std::runtime_error {
public:
    explicit ComposeAttachmentImportError(const std::string& filename)
        : std::runtime_error("Could not embed " + filename + " as an inline image."), filename_(filename) {}
    const std::string& filename() const { return filename_; }

private:
    std::string filename_;
};

// A file that could not be read; the text is the system's.
class AttachmentReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace AttachmentFileReader {

// Throws AttachmentReadError or ComposeAttachmentImportError.
Task<ComposeAttachment> addAttachment(std::string path, ComposeAttachmentDisposition disposition);
// The same, on the calling thread.
ComposeAttachment readAttachment(const std::string& path, ComposeAttachmentDisposition disposition);
// The file's content type, else the type its extension names, else
// "application/octet-stream".
std::string inferredMimeType(const std::string& path);
// "<UUID>@quillpost.local" with a new random UUID.
std::string newContentID();

}  // namespace AttachmentFileReader

}  // namespace quill
