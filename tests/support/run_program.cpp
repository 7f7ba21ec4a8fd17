/*
 * Starts a program as a child process and gathers its output and exit status, with helpers for the
 * temporary files and the waiting around such a run. runIn forks, sets up the child's directory,
 * environment and standard streams, then reads one pipe until it closes before it collects the
 * status.
 */
#include "tests/support/run_program.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace testsupport {

ProgramRun runIn(const std::string &directory, const std::string &program,
                 const std::vector<std::string> &environment) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        // The finder refuses a dumb terminal, and the one running the tests may be one.
        ::setenv("TERM", "xterm", 1);
        // Applied after TERM, so an entry can replace or remove it. The split is at the first
        // equals sign, so a value may contain more.
        for (const std::string &e : environment) {
            auto eq = e.find('=');
            if (eq == std::string::npos)
                ::unsetenv(e.c_str());
            else
                ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ProgramRun run{-1, {}};
    char buffer[4096];
    // Ends when every write end is closed, which is why the parent closes its own first. Reading
    // comes before waitpid because a child blocked on a full pipe would not exit.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal leaves -1; 126 can mean that chdir failed and 127 that the
    // program could not be started.
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    return run;
}

std::string makeTempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tunedeck-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so pattern then holds the real path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    return pattern;
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("write " + path);
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void removeTree(const std::string &path) {
    std::filesystem::remove_all(path);
}

bool eventually(const std::function<bool()> &condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline, so the condition is asked at least once even when ms is 0.
    return condition();
}

} // namespace testsupport
