/*
 * Starts the built command as a child process, with pipes through posix_spawn or on a
 * pseudo-terminal through forkpty, and gathers its output and exit status. The pipe runners share
 * one path: Spawn creates the child, Pump drains its descriptors until they end, and Wait reaps
 * it. Draining comes first because a child whose pipe is full blocks until someone reads.
 * RunningCommand keeps the descriptors and the output so far between calls, so that a test can act
 * while the command runs. The other functions take captured text apart or read back the run record
 * of a SQLite output.
 */
#include "tests/support/Command.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "tests/support/DbBuilder.h"

#ifndef DBSALVAGE_COMMAND
#error "DBSALVAGE_COMMAND names the built command"
#endif

extern char** environ;

namespace {

// The returned pointers point into `storage`, which must stay alive and unchanged until the exec.
// They are taken only once `storage` is complete, since a later insertion could move the strings.
std::vector<char*> Argv(const std::vector<std::string>& args, std::vector<std::string>& storage) {
    storage.clear();
    storage.push_back(DBSALVAGE_COMMAND);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// `out` stays -1 when standard output went to the caller's descriptor; Pump then watches standard
// error alone.
struct Spawned {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// Starts the command with its standard input on /dev/null, its standard error on a pipe, and its
// standard output on a pipe or, when `stdoutFd` is not -1, on that descriptor.
Spawned Spawn(const std::vector<std::string>& args, int stdoutFd, const std::string& directory) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // Closed on exec: the command keeps only the ends it is given as 1 and 2, so that a test
    // closing its end of standard output leaves the command's writes without a reader.
    if ((stdoutFd < 0 && pipe2(outPipe, O_CLOEXEC) != 0) || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 leaves the new descriptor without close-on-exec, so 1 and 2 survive the exec while the
    // pipe ends they came from do not.
    posix_spawn_file_actions_adddup2(&actions, stdoutFd >= 0 ? stdoutFd : outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<std::string> storage;
    std::vector<char*> argv = Argv(args, storage);
    Spawned spawned;
    const int rc = posix_spawn(&spawned.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its copies of the write ends; while it held one, its reads would never
    // see the end of the output.
    if (stdoutFd < 0) close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + storage[0]);
    spawned.out = outPipe[0];
    spawned.err = errPipe[0];
    return spawned;
}

// Reads from the open descriptors into `out` and `err` until `enough` says so, both end or
// `deadline` passes (false then).
template <class Enough>
bool Pump(
    int& outFd, int& errFd, std::string& out, std::string& err, Enough enough,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) {
    char buffer[65536];
    // `enough` is asked only between rounds of reading, so the text may run past the wanted amount
    // by what one round brings.
    while ((outFd >= 0 || errFd >= 0) && !enough()) {
        // poll ignores a negative descriptor and reports no events for it, so a stream that has
        // ended needs no special case.
        pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        int wait = -1;
        // Without a deadline `wait` stays -1 and poll blocks until something happens. With one,
        // the time left is worked out anew each round, so steady output cannot extend the limit.
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            wait = static_cast<int>(left.count());
        }
        // An interrupted poll leaves nothing to read; the loop starts over with a fresh time left.
        if (poll(fds, 2, wait) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? outFd : errFd;
            // A hang-up is followed by a read too: data may still be in the pipe, and only a read
            // that returns nothing marks the end.
            if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fd);
                // The descriptor is a reference to the caller's, so the caller also sees -1 and
                // does not close it again.
                fd = -1;
            } else {
                (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    return true;
}

int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention: a command ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

CommandResult RunSpawned(Spawned spawned) {
    CommandResult result;
    Pump(spawned.out, spawned.err, result.out, result.err, [] { return false; });
    result.status = Wait(spawned.pid);
    return result;
}

}  // namespace

// "a\n\nb" gives "a", "" and "b"; "a\n" gives only "a", because nothing follows its last line end.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::string> RowLines(const std::string& jsonl) {
    std::vector<std::string> rows;
    for (const std::string& line : Lines(jsonl)) {
        // The match is on the start of the line, so `kind` must be the first key, written without
        // spaces.
        if (line.rfind("{\"kind\":\"row\",", 0) == 0) rows.push_back(line);
    }
    return rows;
}

CommandResult RunInTerminal(const std::vector<std::string>& args, unsigned short columns,
                            const std::string& workingDirectory) {
    std::vector<std::string> storage;
    // Built before the fork, so that the child has only to change directory and exec.
    std::vector<char*> argv = Argv(args, storage);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 40;
    int terminal = -1;
    // The child gets the terminal as standard input, output and error; the parent reads everything
    // from the one descriptor `terminal`.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        // Reached only when the exec fails; 127 is the shell's status for a command it cannot run.
        // _exit skips the parent's exit handlers and buffered output, which the child has copies
        // of.
        _exit(127);
    }
    CommandResult result;
    char buffer[65536];
    // The terminal's end reads until the command has closed its side (EIO on Linux).
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n > 0) {
            result.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(terminal);
    result.status = Wait(pid);
    return result;
}

// "10%\r\x1b[K20%\r\n" gives "10%" and "20%": Lines cuts at the line feed, the escape is erased,
// and the rest is split at each carriage return. Empty pieces are dropped, so the return before a
// line feed adds nothing and blank lines disappear.
std::vector<std::string> TerminalLines(const std::string& received) {
    std::vector<std::string> shown;
    for (std::string line : Lines(received)) {
        for (std::size_t at = line.find("\x1b[K"); at != std::string::npos;
             at = line.find("\x1b[K")) {
            line.erase(at, 3);
        }
        std::size_t start = 0;
        for (std::size_t end = line.find('\r'); end != std::string::npos;
             end = line.find('\r', start)) {
            if (end > start) shown.push_back(line.substr(start, end - start));
            start = end + 1;
        }
        if (start < line.size()) shown.push_back(line.substr(start));
    }
    return shown;
}

std::size_t Columns(const std::string& line) {
    std::size_t columns = 0;
    for (const char c : line) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: a two-byte letter
        // such as C3 A9 counts once, by its first byte.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
    }
    return columns;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

OutputRunRecord ReadOutputRunRecord(const std::string& output) {
    OutputRunRecord record;
    DbBuilder db(output);
    const std::vector<SqlRow> rows =
        db.Query("SELECT finished, status, outcome FROM _dbsalvage_run");
    record.rows = rows.size();
    // With any other number of rows the fields keep their defaults, and `rows` tells the caller
    // why.
    if (rows.size() == 1) {
        record.finished = rows[0].values[0].integer;
        record.status = rows[0].values[1].integer;
        record.outcome = rows[0].values[2].bytes;
    }
    return record;
}

CommandResult RunCommand(const std::vector<std::string>& args,
                         const std::string& workingDirectory) {
    return RunSpawned(Spawn(args, -1, workingDirectory));
}

CommandResult RunCommandWithin(const std::vector<std::string>& args, std::chrono::seconds limit) {
    Spawned spawned = Spawn(args, -1, "");
    CommandResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // False means the deadline passed with a stream still open. The output read so far is kept,
    // and the status becomes 137 from the SIGKILL.
    if (!Pump(
            spawned.out, spawned.err, result.out, result.err, [] { return false; }, deadline)) {
        kill(spawned.pid, SIGKILL);
        for (int fd : {spawned.out, spawned.err}) {
            // A stream that ended before the deadline is already closed and -1.
            if (fd >= 0) close(fd);
        }
        result.err += "\n(killed: still running after the time limit)";
    }
    result.status = Wait(spawned.pid);
    return result;
}

CommandResult RunCommandToFile(const std::vector<std::string>& args,
                               const std::string& stdoutPath) {
    const int fd = open(stdoutPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + stdoutPath);
    Spawned spawned = Spawn(args, fd, "");
    // The child has its own copy as descriptor 1. The output goes straight to the file, so the
    // result's `out` stays empty.
    close(fd);
    return RunSpawned(spawned);
}

RunningCommand::RunningCommand(const std::vector<std::string>& args) {
    const Spawned spawned = Spawn(args, -1, "");
    pid_ = spawned.pid;
    out_ = spawned.out;
    err_ = spawned.err;
}

// Finish sets `pid_` to -1, so a command already finished is neither killed nor waited for again.
// Otherwise the kill comes first, so that Finish does not wait for a command that would run on.
RunningCommand::~RunningCommand() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Finish();
    }
}

// Counts everything read since the start, not only in this call. Standard error is drained as
// well, so the command cannot block on it meanwhile.
void RunningCommand::ReadAtLeast(std::size_t bytes) {
    Pump(out_, err_, result_.out, result_.err, [&] { return result_.out.size() >= bytes; });
}

void RunningCommand::Signal(int signal) { kill(pid_, signal); }

void RunningCommand::CloseOutput() {
    if (out_ >= 0) close(out_);
    // Pump skips -1, so Finish afterwards reads only standard error and returns the output
    // gathered before the close.
    out_ = -1;
}

CommandResult RunningCommand::Finish() {
    Pump(out_, err_, result_.out, result_.err, [] { return false; });
    if (pid_ > 0) result_.status = Wait(pid_);
    // Once reaped, the number may be given to another process. Forgetting it also makes a second
    // Finish return the same result without waiting.
    pid_ = -1;
    return result_;
}
