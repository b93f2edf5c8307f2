// One load run against a node: founder and fresh accounts, funding, signing
// ahead of time, submission by several threads, receipts, a line per second
// and the summary.
#pragma once

#include <span>
#include <string>

#include "load/options.h"
#include "load/report.h"
#include "util/result.h"

namespace l1::load {

inline constexpr int kExitUsage = 2;
inline constexpr int kExitSetup = 1;

// Prints progress and a line per second to standard output while it runs.
// The error is a set-up failure (node unreachable, founder unreadable or too
// poor, funding refused or not committed); refusals during the run are part
// of the report.
Result<LoadReport, std::string> run_load(const LoadOptions& options);

// The program: options after the program name, run, summary. Exit status 0
// when the run completed, kExitUsage for bad options, kExitSetup when set-up
// failed.
int load_main(std::span<const std::string> args);

}  // namespace l1::load
