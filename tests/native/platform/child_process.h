// Runs test code in forked children with a bound on how long the test waits
// for them, so that a lock which never wakes its waiter fails the test rather
// than hanging it.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace child_process {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kDefaultLimit{30};

// Forks a child that runs `body` and leaves with `_exit` of its result (no
// exit handlers, no destructors). Returns the child's pid, -1 if fork failed.
template <class Body>
pid_t start(Body body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

// Waits for every child until `limit` has passed since the call; children
// still running then are killed. Returns each child's exit code, or nullopt
// for a child that was killed, died by a signal or could not be started.
inline std::vector<std::optional<int>> wait_all(const std::vector<pid_t> &pids,
                                                std::chrono::seconds limit = kDefaultLimit) {
    std::vector<std::optional<int>> codes(pids.size());
    std::vector<bool> done(pids.size(), false);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t left = pids.size();
    for (size_t i = 0; i < pids.size(); ++i) {
        if (pids[i] <= 0) {
            done[i] = true;
            --left;
        }
    }
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        for (size_t i = 0; i < pids.size(); ++i) {
            if (done[i]) continue;
            int status = 0;
            const pid_t got = waitpid(pids[i], &status, WNOHANG);
            if (got == 0 || (got < 0 && errno == EINTR)) continue;
            done[i] = true;
            --left;
            if (got == pids[i] && WIFEXITED(status)) codes[i] = WEXITSTATUS(status);
        }
        if (left > 0) std::this_thread::sleep_for(5ms);
    }
    for (size_t i = 0; i < pids.size(); ++i) {
        if (done[i]) continue;
        kill(pids[i], SIGKILL);
        waitpid(pids[i], nullptr, 0);
    }
    return codes;
}

// One child: its exit code, or nullopt as above.
template <class Body>
std::optional<int> run(Body body, std::chrono::seconds limit = kDefaultLimit) {
    return wait_all({start(body)}, limit)[0];
}

// Zeroed memory shared with forked children (an anonymous shared mapping),
// unmapped when it goes out of scope.
template <class T>
class SharedMemory {
public:
    SharedMemory()
        : memory_(mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {}
    ~SharedMemory() {
        if (memory_ != MAP_FAILED) munmap(memory_, sizeof(T));
    }
    SharedMemory(const SharedMemory &) = delete;
    SharedMemory &operator=(const SharedMemory &) = delete;

    bool ok() const { return memory_ != MAP_FAILED; }
    T *get() const { return static_cast<T *>(memory_); }
    T *operator->() const { return get(); }

private:
    void *memory_;
};

} // namespace child_process
