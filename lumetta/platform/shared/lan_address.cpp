/*
 * Picks one IPv4 address to represent this machine on the network, trying the host name's
 * addresses, then the routing table's choice, then the running interfaces, with loopback as the
 * last resort.
 */
#include "platform/lan_address.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QUdpSocket>

namespace lumetta::platform {

namespace {

bool usable(const QHostAddress& address) {
    return address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() &&
           !address.isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16);  // link-local
}

}  // namespace

std::string lan_ipv4_address() {
    for (const QHostAddress& address : QHostInfo::fromName(QHostInfo::localHostName()).addresses())
        if (usable(address)) return address.toString().toStdString();
    {
        // Connecting a datagram socket sends nothing; it only asks the routing table which
        // local address would be used (towards a documentation-only address).
        QUdpSocket probe;
        probe.connectToHost(QHostAddress(QStringLiteral("198.51.100.1")), 9);
        // The local address is known only once the socket is connected, so a pending connect gets
        // at most 200 ms.
        if ((probe.state() == QAbstractSocket::ConnectedState || probe.waitForConnected(200)) &&
            usable(probe.localAddress()))
            return probe.localAddress().toString().toStdString();
    }
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)) continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            if (usable(entry.ip())) return entry.ip().toString().toStdString();
    }
    // Never empty, but this address works only from the same machine.
    return "127.0.0.1";
}

}  // namespace lumetta::platform
