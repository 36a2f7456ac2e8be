#include "common/observable_text.h"

namespace lumetta {

void ObservableText::set(const QString& value) {
    value_ = value;
    Q_EMIT changed(value_);
}

}  // namespace lumetta
