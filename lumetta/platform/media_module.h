#pragma once
// The media libraries (sound decoding and output, image reduction) live in a module of their
// own, loaded when first needed or ahead of that on a worker, so that the program starts
// without loading them. The module sits beside the program.
#include <QString>

#include <chrono>
#include <functional>

namespace lumetta::platform {

// The module's file name on this system.
QString media_module_file();

// Entry `name` of the module, loading it first if need be (waiting for a load under way, at
// most MEDIA_LOAD_WAIT); nullptr when the module or the entry is missing. Any thread.
void* media_entry(const char* name);
// Why the module could not be loaded ("" while it loads or when it did).
QString media_module_error();
bool media_module_loaded();

// Starts loading the module on a worker and returns at once; done runs on that worker once it
// is loaded or has failed (at once, on this thread, when that is already so). Any thread.
void preload_media_module(std::function<void()> done = {});

// Before the program ends: waits for a load under way (which cannot be cut short) to finish,
// at most limit; true when none is left running. Ending inside one would tear the process
// down around a half-loaded library.
bool finish_media_module_load(std::chrono::milliseconds limit);

}  // namespace lumetta::platform
