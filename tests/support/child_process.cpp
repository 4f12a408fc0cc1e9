/*
 * Runs a shell command through popen, gathers its output in chunks and turns the wait status into
 * an exit code; it also loads whole files, such as a child's log.
 */
#include "child_process.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

child_run run_child(const std::string &command) {
    child_run run;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char chunk[4096];
    // Reading to the end before pclose keeps the child from writing into a closed pipe.
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) run.output.append(chunk, got);
    int status = pclose(pipe);
    run.exit_status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
