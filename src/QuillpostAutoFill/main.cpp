// quillpost-autofill: answers one one-time-code AutoFill request from the codes that Quillpost
// shares, prints its JSON result and exits (0 completed or configured, 1 cancelled by the user,
// 2 otherwise).

#include <gtkmm.h>
#include <gtkmm/init.h>

#include <chrono>
#include <iostream>

#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Time/Date.hpp"
#include "QuillpostAutoFill/AutoFillCommand.hpp"
#include "QuillpostAutoFill/CodePickerWindow.hpp"
#include "QuillpostAutoFill/CommandLineExtensionContext.hpp"

using namespace quill;

namespace {

// The factories only describe how to open the store and the registry; nothing is opened until the
// controller calls them on a worker.
CredentialProviderViewController::Dependencies sharedFolderDependencies() {
    return {
        [] { return VerificationCodeStore(std::nullopt); },
        [] { return CredentialIdentityRegistry(std::nullopt); },
        [] { return secondsSinceReferenceDate(std::chrono::system_clock::now()); },
    };
}

// Both parameters are references held across suspensions, so the caller must keep the controller
// and the command alive until this task ends.
Task<void> answer(CredentialProviderViewController& controller, const AutoFillCommand& command) {
    switch (command.kind) {
    case AutoFillCommand::Kind::list:
        co_await controller.prepareOneTimeCodeCredentialList(command.services);
        break;
    case AutoFillCommand::Kind::request:
        co_await controller.prepareInterfaceToProvideCredential(command.request);
        break;
    case AutoFillCommand::Kind::provide:
        co_await controller.provideCredentialWithoutUserInteraction(command.request);
        break;
    case AutoFillCommand::Kind::configure:
        co_await controller.prepareInterfaceForExtensionConfiguration();
        break;
    // `main` answers help before it starts this task; the case keeps the switch complete.
    case AutoFillCommand::Kind::help:
        break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Skips the program's own name.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto parsed = AutoFillCommand::parse(arguments);
    // A string in the result is a parse error. The explanation goes to stderr, so stdout still
    // carries just the JSON result.
    if (auto* problem = std::get_if<std::string>(&parsed)) {
        std::cerr << "quillpost-autofill: " << *problem << "\n" << AutoFillCommand::usage();
        std::cout << CommandLineExtensionContext::resultText(ExtensionError::failed) << std::endl;
        return 2;
    }
    const auto& command = std::get<AutoFillCommand>(parsed);
    if (command.kind == AutoFillCommand::Kind::help) {
        std::cout << AutoFillCommand::usage();
        return 0;
    }

    auto loop = Glib::MainLoop::create();
    // Ending the request is what stops the main loop.
    CommandLineExtensionContext context(std::cout, [loop] { loop->quit(); });
    std::unique_ptr<CodePickerWindow> window;
    if (command.showsPicker()) {
        // Unlike `gtk_init`, this returns false without a display instead of ending the process,
        // so a JSON result can still be printed.
        if (!gtk_init_check()) {
            std::cerr << "quillpost-autofill: cannot open a display for the code picker\n";
            context.cancelRequest(ExtensionError::failed);
            // `cancelRequest` has just stored the status, here 2, so the optional holds a value.
            return *context.exitStatus();
        }
        // `gtk_init_check` sets up only the C library; gtkmm's wrappers need this before the first
        // widget is made.
        Gtk::init_gtkmm_internals();
        window = std::make_unique<CodePickerWindow>();
    }
    auto controller = CredentialProviderViewController::make(
        context,
        [&window](CodePicker picker) {
            // No window exists for a command that shows no picker.
            if (!window) return;
            window->install(std::move(picker));
            window->present();
        },
        sharedFolderDependencies());
    // Captures locals of `main` by reference, which works because `main` stays in the loop until
    // the request has ended.
    spawnDetached([&]() -> Task<void> { co_await answer(*controller, command); });
    // The request may already have ended while the task was being started. Its `quit` then came
    // before the loop ran and would have no effect, so running the loop now would wait forever.
    if (!context.exitStatus()) loop->run();
    return *context.exitStatus();
}
