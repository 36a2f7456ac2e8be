#pragma once
// What the systems' module loaders share: one load at a time, a wait for it that is bounded,
// and the worker that loads ahead.
#include <QString>

#include <chrono>
#include <functional>

namespace lumetta::platform::media_detail {

// Opens the module: its handle, or nullptr with the reason in error.
using Open = void* (*)(QString* error);
// Looks an entry up in an open module.
using Lookup = void* (*)(void* handle, const char* name);

// Each system's own: opening the module and looking entries up in it.
void* open_module(QString* error);
void* look_up(void* handle, const char* name);

void* entry(const char* name, Open open, Lookup lookup);
QString error();
bool loaded();
void preload(std::function<void()> done, Open open);
bool finish(std::chrono::milliseconds limit);

}  // namespace lumetta::platform::media_detail
