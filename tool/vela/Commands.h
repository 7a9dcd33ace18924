#ifndef VELA_TOOL_VELA_COMMANDS_H
#define VELA_TOOL_VELA_COMMANDS_H

#include <functional>

#include <CLI/CLI.hpp>

#include "tool/vela/Session.h"

namespace vela::cli {

// What runs once the command line has chosen a subcommand; gives the exit
// status.
using Action = std::function<int(Session&)>;

// Each subcommand file provides one of these: it adds its subcommand to
// `app`, with its arguments, options and help, and arranges that `action`
// is set to its work when the command line names it.
using AddCommand = void (*)(CLI::App& app, Action& action);

void AddIdentifyCommand(CLI::App& app, Action& action);
void AddSvfCommand(CLI::App& app, Action& action);
void AddSvf2XsvfCommand(CLI::App& app, Action& action);
void AddRamCommand(CLI::App& app, Action& action);
void AddDecoderCommand(CLI::App& app, Action& action);
void AddClockCommand(CLI::App& app, Action& action);
void AddTestCommand(CLI::App& app, Action& action);
void AddServeCommand(CLI::App& app, Action& action);
void AddProgramCommand(CLI::App& app, Action& action);
void AddVerifyCommand(CLI::App& app, Action& action);
void AddEraseCommand(CLI::App& app, Action& action);
void AddBlankCheckCommand(CLI::App& app, Action& action);
void AddReadCommand(CLI::App& app, Action& action);
void AddUsercodeCommand(CLI::App& app, Action& action);
void AddJed2SvfCommand(CLI::App& app, Action& action);
void AddPortCommand(CLI::App& app, Action& action);

// The subcommands, in the order --help lists them. A new subcommand is a new
// file with its AddCommand function, declared above and given a row here.
inline constexpr AddCommand commandTable[] = {
    AddIdentifyCommand,
    AddSvfCommand,
    AddSvf2XsvfCommand,
    AddRamCommand,
    AddDecoderCommand,
    AddClockCommand,
    AddTestCommand,
    AddServeCommand,
    AddProgramCommand,
    AddVerifyCommand,
    AddEraseCommand,
    AddBlankCheckCommand,
    AddReadCommand,
    AddUsercodeCommand,
    AddJed2SvfCommand,
    AddPortCommand,
};

// Sets `action` when `sub` is the subcommand chosen.
inline void OnChosen(CLI::App* sub, Action& action, Action work) {
  sub->callback([&action, work = std::move(work)]() { action = work; });
}

}  // namespace vela::cli

#endif
