#pragma once

// Small PDF files written by hand, one empty page per media box given (in points), with a
// correct cross-reference table: a file of a few hundred bytes can declare any page size.

#include <cstdio>
#include <string>
#include <vector>

namespace quill::test {

inline std::string handWrittenPDF(const std::vector<std::string>& mediaBoxes) {
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < mediaBoxes.size(); ++i) kids += std::to_string(i + 3) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(mediaBoxes.size()) + " >>");
    for (const auto& box : mediaBoxes) objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] >>");

    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace quill::test
