// The folder lock waited for the way a Python program waits: the interpreter released while
// the lock is busy, its signal handlers run between tries (Ctrl-C ends the wait with
// KeyboardInterrupt), and one line on standard error once the wait has lasted.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "oslock/folder_lock.hpp"
#include "pyglue/pybind.hpp"

namespace pyglue {

/// How long a wait goes on before it says what it waits for.
inline constexpr std::chrono::milliseconds kWaitWorthSaying{2000};

/// The lock on `folder` (the file system's bytes) for `purpose`, waited for with the interpreter
/// released; `what` names, in the line a long wait prints, what the holder is doing ("another
/// session reading the form data"). A signal handler that raises (Ctrl-C) ends the wait with
/// its exception, no lock held. Called with the interpreter's lock held.
oslock::FolderLock wait_for_folder_lock(const std::string& folder, std::string_view purpose,
                                        std::string_view what);

}  // namespace pyglue
