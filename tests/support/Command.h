// Runs the built dbsalvage command as a user would, capturing what it writes and how it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct CommandResult {
    int status = -1;  // the exit status; 128 + n when it was ended by signal n
    std::string out;
    std::string err;
};

// Runs the command with `args` and waits for it. `workingDirectory` empty: this process's.
CommandResult RunCommand(const std::vector<std::string>& args,
                         const std::string& workingDirectory = "");
// Same, but a command still running after `limit` is killed (SIGKILL), so that a test of
// something that must not block fails instead of hanging.
CommandResult RunCommandWithin(const std::vector<std::string>& args, std::chrono::seconds limit);
// Same, with standard output going to the file `stdoutPath` (opened for appending).
CommandResult RunCommandToFile(const std::vector<std::string>& args, const std::string& stdoutPath);

// Runs the command on a pseudo-terminal of `columns` columns, standard output and standard error
// both on it, as a user at a terminal runs it; `out` is all the terminal received (its line ends
// "\r\n"), `err` empty.
CommandResult RunInTerminal(const std::vector<std::string>& args, unsigned short columns,
                            const std::string& workingDirectory = "");
// What a terminal shows of `received`: each line, and each part of a line a carriage return
// starts anew (a redrawn progress line), without the escape that erases the line.
std::vector<std::string> TerminalLines(const std::string& received);
// Columns a line of UTF-8 text takes (every code point one: the tests use no wide characters).
std::size_t Columns(const std::string& line);

// The lines of `text`, without their line ends; a last line without one counts.
std::vector<std::string> Lines(const std::string& text);
// The row lines of a jsonl output ("kind":"row"), without the run's record around them.
std::vector<std::string> RowLines(const std::string& jsonl);
bool Contains(const std::string& text, const std::string& part);

// The record of the run a sqlite output keeps in _dbsalvage_run; `rows` is how many records it
// holds (one, or none when the table cannot be read).
struct OutputRunRecord {
    std::size_t rows = 0;
    std::int64_t finished = -1;
    std::int64_t status = -1;
    std::string outcome;
};
OutputRunRecord ReadOutputRunRecord(const std::string& output);

// A command running in the background, its standard output on a pipe the test reads.
class RunningCommand {
public:
    explicit RunningCommand(const std::vector<std::string>& args);
    ~RunningCommand();
    RunningCommand(const RunningCommand&) = delete;
    RunningCommand& operator=(const RunningCommand&) = delete;

    // Reads standard output until it holds at least `bytes` bytes or ends.
    void ReadAtLeast(std::size_t bytes);
    void Signal(int signal);
    // Closes the test's end of the command's standard output, as a reader that stops does
    // (`| head`): the command's next write finds no reader.
    void CloseOutput();
    pid_t pid() const { return pid_; }
    // Reads everything that is left and waits for the end.
    CommandResult Finish();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    CommandResult result_;
};
