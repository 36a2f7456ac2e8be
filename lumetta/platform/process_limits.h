#pragma once
// Per-process facilities the serving threads need: a thread name that debuggers and
// `top -H` show, and enough file handles for every connection the servers admit.

namespace lumetta::platform {

// Names the calling thread (Linux keeps at most 15 bytes of it).
void name_current_thread(const char* name);

// Raises the soft limit on open files to the hard one; gives the limit in force, or -1
// when the system has none to tell.
int raise_open_file_limit();

}  // namespace lumetta::platform
