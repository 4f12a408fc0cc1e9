// Runs a program as the tests' child process and keeps what it left behind.
#ifndef CHILD_PROCESS_H
#define CHILD_PROCESS_H

#include <string>

struct child_run {
    std::string output;    // its standard output
    int exit_status = -1;  // -1 when it did not start or did not exit normally
};

// Runs a shell command line and waits for it.
child_run run_child(const std::string &command);

// The whole file; empty when it cannot be read.
std::string read_file(const std::string &path);

#endif
