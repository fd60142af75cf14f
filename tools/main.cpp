// vlfs: the command-line face of baremetal_files on the build host.
//
// Exit status: 0 success, 1 failure (a message on stderr, prefixed "vlfs: "
// and naming the file involved), 2 bad usage.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <vector>

#include "command.h"
#include "report.h"
#include "vlfs.h"

namespace {

constexpr int kUsage = 2;

// CLI11 would call an unknown command a missing one; name it instead.
bool isUnknownCommand(CLI::App& app, const char* word) {
    if (word[0] == '-') return false;
    return app.get_subcommands([word](CLI::App* sub) { return sub->get_name() == word; }).empty();
}

// Runs the subcommand the command line chose and settles stdout, whose
// failure (a full disk, a closed pipe) is a failure of the command.
int runChosen(const std::vector<vlfs_tool::Command>& commands) {
    int status = 1;
    for (const vlfs_tool::Command& command : commands) {
        if (command.app->parsed()) status = command.run();
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return vlfs_tool::fail("stdout", vlfs_tool::systemMessage(errno));
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // File contents go to stdout (vlfs cat) byte for byte, and listings end
    // their lines with "\n" as on every other host.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    CLI::App app("Packs, lists, reads, extracts, changes, compares, checks and mounts VLFS32 images.",
                 "vlfs");
    app.set_version_flag("--version", "vlfs " VLFS_VERSION);
    app.require_subcommand(1);
    // Read before any command runs, so every mount the command makes obeys it.
    uint64_t mountLimit = 0;
    app.add_option("--max-mount-bytes", mountLimit,
                   "Refuse images whose mount would allocate more than BYTES for the image's copy and files "
                   "that must be copied (0: no bound; ls, check, info and diff copy no file)")
        ->type_name("BYTES");
    app.fallthrough();
    std::vector<vlfs_tool::Command> commands = {
        vlfs_tool::addPackCommand(app),    vlfs_tool::addLsCommand(app),    vlfs_tool::addCatCommand(app),
        vlfs_tool::addExtractCommand(app), vlfs_tool::addPutCommand(app),   vlfs_tool::addRmCommand(app),
        vlfs_tool::addMvCommand(app),      vlfs_tool::addCheckCommand(app), vlfs_tool::addInfoCommand(app),
        vlfs_tool::addDiffCommand(app),
    };
#if VLFS_TOOL_MOUNT
    commands.push_back(vlfs_tool::addMountCommand(app));
#endif
    if (argc > 1 && isUnknownCommand(app, argv[1])) {
        std::cerr << "vlfs: unknown command '" << argv[1]
                  << "'\nRun 'vlfs --help' for the list of commands.\n";
        return kUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "vlfs: " << e.what() << "\nRun 'vlfs --help' or 'vlfs COMMAND --help' for usage.\n";
        return kUsage;
    }
    vlfs_set_mount_limit(mountLimit);
    try {
        return runChosen(commands);
    } catch (const std::filesystem::filesystem_error& e) {
        return vlfs_tool::fail(e.path1().string(), e.code().message());
    } catch (const std::bad_alloc&) {
        return vlfs_tool::fail("memory", "not enough memory for the image");
    }
}
