#pragma once
// Reading records from either JSON tree (instantiated in records.cpp for both).
#include "show/records.h"

namespace lumetta {

template <typename V>
std::optional<Cue> read_cue(const V& object);
template <typename V>
std::optional<LumettaEvent> read_event(const V& object);
template <typename V>
std::optional<LumettaSequence> read_sequence(const V& object);
template <typename V>
std::optional<LumettaScene> read_scene(const V& object);

}  // namespace lumetta
