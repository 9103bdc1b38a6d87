/*
 * Adopts the environment's locale and sets up the main actor before the application exists.
 */
#include <clocale>

#include "App/QuillpostApplication.hpp"
#include "Platform/Concurrency/Executor.hpp"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    quill::initMainActor();
    auto app = quill::QuillpostApplication::create();
    return app->run(argc, argv);
}
