/*
 * Runs the client binary as a child process for whole-process tests, and runs the Python asset
 * tools through the shell. The constructor builds the child's environment, sends its stderr to a
 * temporary file and forks. alive, waitForLog, wait and the destructor all go through reap, which
 * records the exit status once and sets ended, so the pid is not waited on again. localAssetServer
 * owns a temporary folder that holds the published assets, the pid file and the log, and it stops
 * the server before removing that folder.
 */
#include "support/clientprocess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/bytes.h"

extern char** environ;

namespace tavrix::test {

clientProcess::clientProcess(const std::string& binary, bool withDisplay, const std::vector<std::string>& extraEnv)
{
    // True when extraEnv sets the same variable: names are compared up to and including '=', so
    // "LANG=C" drops "LANG=en_US.UTF-8" but keeps "LANGUAGE=en".
    auto replaced = [&](const std::string& entry) {
        for (const auto& extra : extraEnv)
            if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0)
                return true;
        return false;
    };
    // extraEnv comes first and each inherited entry follows unless it is dropped, so the child
    // sees one value for each replaced name.
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!withDisplay && (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0))
            continue;
        if (!replaced(entry))
            env.push_back(entry);
    }
    // The pointer array is built before the fork, so the child only calls dup2, close, execve and
    // _exit.
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    char path[] = "/tmp/tavrix-stderr-XXXXXX";
    // When no temporary file can be made, the constructor returns with pid still -1, so started is
    // false and the other methods do nothing.
    const int errors = mkstemp(path);
    if (errors < 0)
        return;
    errorsPath = path;
    pid = fork();
    if (pid == 0) {
        dup2(errors, 2);
        close(errors);
        char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
        execve(binary.c_str(), argv, envp.data());
        // Reached only when execve fails; wait then reports 127.
        _exit(127);
    }
    close(errors);
}

clientProcess::~clientProcess()
{
    if (started() && !ended) {
        kill(pid, SIGKILL);
        reap(true);
    }
    if (!errorsPath.empty())
        std::remove(errorsPath.c_str());
}

bool clientProcess::reap(bool block)
{
    if (ended)
        return true;
    int raw = 0;
    if (waitpid(pid, &raw, block ? 0 : WNOHANG) != pid)
        return false;
    ended = true;
    // A child ended by a signal, including the SIGKILL from wait or the destructor, gets -1.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
}

bool clientProcess::waitForLog(const std::string& text, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (readWhole("client.log").find(text) != std::string::npos)
            return true;
        // The log is read once more after the end, since the child may have written the text just
        // before it exited.
        if (!started() || reap(false))
            return readWhole("client.log").find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool clientProcess::alive() { return started() && !reap(false); }

void clientProcess::signal(int number)
{
    if (started() && !ended)
        kill(pid, number);
}

bool clientProcess::pause()
{
    if (!started() || ended)
        return false;
    kill(pid, SIGSTOP);
    int raw = 0;
    // WUNTRACED makes waitpid report the stop; a child that exits instead is recorded here as
    // ended, as reap would record it.
    if (waitpid(pid, &raw, WUNTRACED) != pid)
        return false;
    if (WIFSTOPPED(raw))
        return true;
    ended = true;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return false;
}

void clientProcess::resume()
{
    if (started() && !ended)
        kill(pid, SIGCONT);
}

int clientProcess::wait(int timeoutMs)
{
    if (!started())
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!reap(false) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        kill(pid, SIGKILL);
        reap(true);
        // A child that exited between the last poll and the kill still reports -1, since it did
        // not end within timeoutMs.
        status = -1;
    }
    return status;
}

std::string clientProcess::stderrText() const { return errorsPath.empty() ? "" : readWhole(errorsPath); }

namespace {
constexpr int START_WAIT_SECONDS = 120;
// Single quotes keep a path with spaces as one word for the shell.
std::string quoted(const std::string& text) { return "'" + text + "'"; }
} // namespace

bool publishContent(const std::string& sourceDir, const std::string& assets, uint32_t version)
{
    const std::string publish = "python3 " + quoted(sourceDir + "/tools/publish.py") + " " + quoted(sourceDir + "/content") +
                                " " + quoted(assets) + " " + std::to_string(version) + " >/dev/null";
    return std::system(publish.c_str()) == 0;
}

localAssetServer::localAssetServer(const std::string& sourceDir, uint32_t version) : tools(sourceDir + "/tools/")
{
    char pattern[] = "/tmp/tavrix-assets-XXXXXX";
    if (!mkdtemp(pattern))
        return;
    folder = pattern;
    const std::string start = "python3 " + quoted(tools + "assetserver.py") + " start " + quoted(folder + "/assets") +
                              " --pid-file " + quoted(folder + "/pid") + " --log " + quoted(folder + "/log") + " >/dev/null 2>&1";
    // A failed publish leaves running false but folder set, so the destructor still removes the
    // folder.
    if (!publishContent(sourceDir, folder + "/assets", version))
        return;
    // The port is fixed: another test run on the machine may hold it for a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(START_WAIT_SECONDS);
    // running keeps the result of the last try: the start command is rerun every 500 ms until it
    // succeeds or START_WAIT_SECONDS pass.
    while (!(running = std::system(start.c_str()) == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

localAssetServer::~localAssetServer()
{
    if (running) {
        const std::string stop = "python3 " + quoted(tools + "assetserver.py") + " stop --pid-file " + quoted(folder + "/pid") + " 2>/dev/null";
        [[maybe_unused]] const int stopped = std::system(stop.c_str());
    }
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
}

std::string localAssetServer::log() const { return readWhole(folder + "/log"); }

} // namespace tavrix::test
