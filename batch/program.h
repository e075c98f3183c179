#pragma once

namespace logsifter::batch {

// The whole of logsifter-batch, from its command line to its exit status; it installs its stop
// on SIGINT and SIGTERM. Apart from main so that a test can run it in a child it holds.
int RunProgram(int argc, char** argv);

}  // namespace logsifter::batch
