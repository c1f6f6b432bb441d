// linkrelay check | list | run | delete | option: the main dialog's logic without a window.
#pragma once

#include <cstddef>

#include "linkrelay/relay_types.hpp"

namespace linkrelay::app {

// True when argv names a console command.
bool is_console_command(int argc, char** argv);
int run_console(int argc, char** argv);
void print_usage();
// Says what is wrong and where the usage is; returns the exit code 2.
int usage_error(const char* why);

// One setting as a tab-separated line after `prefix`: row, COM<n>, panel, driver, node.
void print_row(const char* prefix, std::size_t row, const RelaySetting& s);

int cmd_run(int argc, char** argv);

}  // namespace linkrelay::app
