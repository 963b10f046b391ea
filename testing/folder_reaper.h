// Removing a folder when its process ends, however it ends: for a temporary platform root that
// lives as long as its process, which may end without running destructors or exit handlers (a
// fuzzing job ends with _Exit, or is killed). Header-only, so that a program that cannot link
// the test kit (a fuzz target built with its own copy of the COM library) uses it too.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>

namespace norrik::testing {

// Starts a watching process that removes the folder at `path` (rm -rf: links are removed, never
// followed) once this process, and the children it forked without starting another program, have
// all ended. The watcher ignores the terminal's signals, writes nothing and carries no
// NORRIK_ROOT (it is no program "for the root"). False when it could not be started.
inline bool RemoveFolderWhenProcessEnds(const std::string& path) {
  // The watcher reads a pipe whose only writing end this process holds (close-on-exec, so a
  // program it starts does not hold it): the read ends when this process is gone.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // Nothing that waits for this process's output to end waits for the watcher too.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const char* script = "trap '' INT TERM HUP QUIT; while read -r _; do :; done; exec rm -rf -- \"$1\"";
  char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                        const_cast<char*>("norrik-folder-reaper"), const_cast<char*>(path.c_str()), nullptr};
  char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  pid_t watcher = 0;
  const bool started = posix_spawn(&watcher, "/bin/sh", &actions, &attributes, argv, envp) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[0]);
  if (!started) {
    close(fds[1]);
    return false;
  }
  // The writing end stays open, unused, until the process ends.
  return true;
}

}  // namespace norrik::testing
