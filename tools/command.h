// The subcommands of vlfs. Each file adds one subcommand to the application
// and hands back what runs it once the command line has been parsed.
#ifndef VLFS_TOOL_COMMAND_H
#define VLFS_TOOL_COMMAND_H

#include <CLI/CLI.hpp>
#include <functional>

namespace vlfs_tool {

struct Command {
    CLI::App* app;             // the subcommand, to learn whether it was given
    std::function<int()> run;  // returns the exit status: 0 success, 1 failure
};

Command addPackCommand(CLI::App& app);
Command addLsCommand(CLI::App& app);
Command addCatCommand(CLI::App& app);
Command addExtractCommand(CLI::App& app);
Command addPutCommand(CLI::App& app);
Command addRmCommand(CLI::App& app);
Command addMvCommand(CLI::App& app);
Command addCheckCommand(CLI::App& app);
Command addInfoCommand(CLI::App& app);
Command addDiffCommand(CLI::App& app);
#if VLFS_TOOL_MOUNT
Command addMountCommand(CLI::App& app);
#endif

}  // namespace vlfs_tool

#endif  // VLFS_TOOL_COMMAND_H
