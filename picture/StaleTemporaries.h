#pragma once

#include <sys/types.h>
#include <string>

namespace satview {

// The temporary files of TAtomicFile carry the pid of the process that made
// them ("p.tif.tmp.4711.Ab3xYz"), so that a later run can tell the ones a
// killed process left (SIGKILL runs no handler) from those of a run still
// writing.

// "TARGET.tmp.PID.XXXXXX", the template mkstemp fills in.
std::string TemporaryTemplate(const std::string& target, pid_t pid);

// Whether a process with that pid may still be alive (it exists, whoever
// owns it). A pid that cannot be asked about counts as alive.
bool ProcessMayBeAlive(pid_t pid);

// Removes the temporary files of target whose process is dead: only names of
// TemporaryTemplate's form, regular files owned by this user, never this
// process's own. Returns how many were removed; never throws.
int RemoveStaleTemporaries(const std::string& target) noexcept;

}  // namespace satview
