#pragma once

// The email document fuzz target's seed corpus and the inputs fuzzing found, read from the
// source tree (QUILL_TEST_SOURCE_DIR): each file's name and its HTML parts (several are split
// by a line "--part--"), in the order of their names. Test-only.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace quill::test {

struct FuzzInput {
    std::string name;
    std::vector<std::string> parts;
};

inline std::vector<FuzzInput> fuzzInputs() {
    std::vector<FuzzInput> inputs;
    for (const char* folder : {"fuzz/corpus/email_document", "fuzz/regressions/email_document"}) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(std::string(QUILL_TEST_SOURCE_DIR) + "/" + folder))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            FuzzInput found{file.filename().string(), {}};
            constexpr std::string_view separator = "\n--part--\n";
            for (std::size_t at = input.find(separator); at != std::string::npos; at = input.find(separator)) {
                found.parts.push_back(input.substr(0, at));
                input.erase(0, at + separator.size());
            }
            found.parts.push_back(input);
            inputs.push_back(std::move(found));
        }
    }
    return inputs;
}

}  // namespace quill::test
