// A second process that uses one code of a store file, as the AutoFill helper does:
//   verification_code_consumer <folder> <code id>
// Exit status 0 when the code was consumed.

#include <cstdio>
#include <exception>

#include "AutoFillShared/VerificationCodeStore.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    try {
        quill::VerificationCodeStore store{std::filesystem::path(argv[1])};
        store.consume(argv[2], 1000.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
