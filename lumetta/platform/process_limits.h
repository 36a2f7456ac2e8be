#pragma once
// Per-process facilities the background threads need: a thread name that debuggers and
// `top -H` show, enough file handles for every connection the servers admit, and a lower
// priority for work that must not take the processor from the event loop.

namespace lumetta::platform {

// Names the calling thread (Linux keeps at most 15 bytes of it).
void name_current_thread(const char* name);

// Lowers the calling thread's priority; threads it starts afterwards inherit it on Linux.
// Best effort: nothing happens when the system refuses.
void lower_current_thread_priority();

// How far raise_current_thread_priority got.
enum class RaisedPriority { realtime, nice, none };
// For a thread that must never be late (the sound device's): real-time scheduling where the
// system permits it, else a higher nice value, else nothing. Says which; never fails loudly.
RaisedPriority raise_current_thread_priority();

// Raises the soft limit on open files to the hard one; gives the limit in force, or -1
// when the system has none to tell.
int raise_open_file_limit();

}  // namespace lumetta::platform
