#pragma once
// Starting other programs. A program is always started with an argument
// vector (posix_spawn); no text ever goes through a shell, so blanks, quotes
// or ";" in a path or a parameter stay part of that one argument.
//
// The child gets /dev/null as standard input and inherits no descriptor
// beyond 0, 1 and 2 (so it never holds a lock file or a pipe of ours).

#include <string>
#include <vector>

namespace orv {

// Starts argv[0] (a path, or a name looked up in PATH) with the arguments in
// the folder `workingDir` (empty: the current folder). Answers the process id,
// or -1 with the errno value in *error.
int StartProcess(const std::vector<std::string>& argv, const std::string& workingDir = {}, int* error = nullptr);

// Like StartProcess, but nobody waits for the child: it is reaped in the
// background when it ends. True when it started.
bool StartDetachedProcess(const std::vector<std::string>& argv, const std::string& workingDir = {},
                          int* error = nullptr);

// Waits up to timeoutMs (negative: for ever) for a child started by
// StartProcess. True when it ended; *exitCode is its exit status, or 128 + the
// signal that ended it.
bool WaitForProcess(int pid, int timeoutMs, int* exitCode = nullptr);

// Starts the program with administrator rights through pkexec (which asks the
// user); detached. True when pkexec itself started.
bool StartElevatedProcess(const std::vector<std::string>& argv, const std::string& workingDir = {});

// Starts the program with the rights of the user who elevated this process:
// when this process runs as root on behalf of another user (pkexec or sudo),
// the child runs as that user with that user's home; otherwise it is a plain
// detached start.
bool StartUnelevatedProcess(const std::vector<std::string>& argv, const std::string& workingDir = {},
                            int* error = nullptr);

// Full path of the running program file.
std::string CurrentProgramPath();

}  // namespace orv
