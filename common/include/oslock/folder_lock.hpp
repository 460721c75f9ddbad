// An exclusive lock on a folder between processes, kept by the operating system for the process
// that holds it: it ends when it is released, and also when the process ends in any way, a
// crash included. It makes no file: nothing is left behind that a later process would have to
// know to remove.
//
// POSIX: flock on the folder itself, opened read-only (the lock belongs to that open folder, so
// two threads of one process exclude each other too). Windows: a named mutex whose name comes
// from the folder's final path (links and short names resolved, case folded), so every spelling
// of one folder meets the same mutex; a mutex left by a process that died is handed on.
//
// A wait for the lock is a series of short tries with short sleeps between them (a few
// milliseconds, at most kLongestPause), and after each sleep the caller's hook is asked whether
// to go on: the hook can run the interpreter's signal handlers (Ctrl-C) and say what the wait
// is for once it has lasted, and it ends the wait by answering false. The lock itself never
// calls into Python.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace oslock {

/// Asked between the tries of a wait, with the time waited so far: whether to go on waiting.
using WaitHook = std::function<bool(std::chrono::milliseconds waited)>;

/// The longest sleep between two tries of a wait.
inline constexpr std::chrono::milliseconds kLongestPause{16};

class FolderLock {
  public:
    enum class State {
        Held,      // the lock is this object's
        NoFolder,  // the folder cannot be opened (missing, unreadable)
        Refused,   // the system refuses the lock there (a network file system without locks)
        Busy,      // another holder has it: only try_acquire ends so
        GivenUp,   // the wait's hook said to stop
    };

    /// Waits for the lock on `folder` (a path in UTF-8) for one `purpose` (a short ASCII word:
    /// locks of different purposes on one folder are separate where the system allows),
    /// asking `keep_waiting` (when given) between tries. Any state but Held means the object
    /// holds nothing; the caller goes on unguarded or gives up, as `state()` says.
    static FolderLock acquire(const std::string& folder, std::string_view purpose,
                              const WaitHook& keep_waiting = {});

    /// Takes the lock only when it is free at once: for tests.
    static FolderLock try_acquire(const std::string& folder, std::string_view purpose);

    FolderLock() = default;
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    [[nodiscard]] bool held() const { return handle_ != kNone; }
    [[nodiscard]] State state() const { return held() ? State::Held : state_; }
    void release();

  private:
    static constexpr long long kNone = -1;
    static FolderLock take(const std::string& folder, std::string_view purpose, bool wait,
                           const WaitHook& keep_waiting);
    static FolderLock none(State why) {
        FolderLock lock;
        lock.state_ = why;
        return lock;
    }
    long long handle_ = kNone;  // the folder's descriptor (POSIX) or the mutex handle (Windows)
    State state_ = State::NoFolder;
};

/// The name of the Windows mutex for a folder's final path (UTF-16, case folded): "Local\"
/// (this logon session), then "orvanta-", the purpose, "-" and a 64-bit FNV-1a hash of the
/// path in hexadecimal.
[[nodiscard]] std::wstring mutex_name(std::wstring_view folded_path, std::string_view purpose);

/// This process's id.
[[nodiscard]] std::uint64_t current_process();

/// Whether a process with id `pid` runs on this machine now (a process of another user
/// included). An id that a new process has taken over counts as running: the answer errs
/// towards "running".
[[nodiscard]] bool process_running(std::uint64_t pid);

}  // namespace oslock
