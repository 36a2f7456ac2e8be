/*
 * Makes random identifiers and tokens as text, keeping no state between calls.
 */
#include "common/ids.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QUuid>

namespace lumetta {

std::string new_id() { return QUuid::createUuid().toString(QUuid::Id128).toLower().toStdString(); }

std::string secure_token() {
    QByteArray bytes(12, Qt::Uninitialized);
    auto* rng = QRandomGenerator::system();
    // The bound is exclusive, so each byte takes any value from 0 to 255.
    for (auto& b : bytes) b = static_cast<char>(rng->bounded(256));
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

}  // namespace lumetta
