#pragma once
// Under memory pressure the kernel's OOM killer should end a window's page, not the program with
// its tray: WebKit's web processes are this process's children, and a process may raise (never
// lower) the OOM score of its own kind.

namespace quillora::shell {

inline constexpr int kWebProcessOomScoreAdj = 1000;  // the kernel's first choice

// Raises the oom_score_adj of this process's WebKit web processes that have a lower one.
void make_web_processes_expendable();

}  // namespace quillora::shell
