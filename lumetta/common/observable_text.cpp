/*
 * Stores a text and signals every set, even an equal one.
 */
#include "common/observable_text.h"

namespace lumetta {

void ObservableText::set(const QString& value) {
    _value = value;
    Q_EMIT changed(_value);
}

}  // namespace lumetta
