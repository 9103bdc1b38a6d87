/*
 * Sets a UTF-8 locale and the main actor before any test runs.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "Platform/Concurrency/Executor.hpp"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    quill::initMainActor();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
