// The tinyproxy launcher, proven on its own before the clients are tested through it: a
// plain request with an absolute address and a CONNECT tunnel, both to the local service.

#include "LocalService.h"
#include "Tinyproxy.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace {

const QByteArray kDemoAuth = "Authorization: Basic ZGVtbzpkZW1v\r\n";  // demo:demo

// Reads until the head is complete, then (unless headOnly) until the peer closes.
QByteArray readReply(QTcpSocket& socket, bool headOnly)
{
    QByteArray reply;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        reply += socket.readAll();
        if (headOnly && reply.contains("\r\n\r\n"))
            break;
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        socket.waitForReadyRead(100);
    }
    return reply;
}

QByteArray exchange(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    return readReply(socket, false);
}

LocalService::Options seeded()
{
    LocalService::Options options;
    options.seed = true;
    return options;
}

class ThroughTinyproxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.isRunning()) << service.errorString().toStdString();
        if (Tinyproxy::program().isEmpty())
            GTEST_SKIP() << "tinyproxy is not installed (./dev installs it)";
    }
    QByteArray timelineUrl() const { return service.baseUrl() + "/statuses/friends_timeline.xml"; }

    LocalService service{seeded()};
};

TEST_F(ThroughTinyproxy, ForwardsAbsoluteAddressesAndTunnelsConnect)
{
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.isRunning()) << proxy.errorString().toStdString();
    EXPECT_EQ(proxy.proxyUrl(), "http://127.0.0.1:" + QByteArray::number(proxy.port()));

    const QByteArray forwarded = exchange(proxy.port(), "GET " + timelineUrl() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                            + kDemoAuth + "Connection: close\r\n\r\n");
    EXPECT_TRUE(forwarded.startsWith("HTTP/1.")) << forwarded.left(200).toStdString();
    EXPECT_TRUE(forwarded.left(forwarded.indexOf("\r\n")).contains(" 200 ")) << forwarded.left(200).toStdString();
    EXPECT_EQ(forwarded.count("<status>"), 20);

    QTcpSocket tunnel;
    tunnel.connectToHost("127.0.0.1", proxy.port());
    ASSERT_TRUE(tunnel.waitForConnected(5000));
    const QByteArray target = "127.0.0.1:" + QByteArray::number(service.port());
    tunnel.write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    const QByteArray established = readReply(tunnel, true);
    ASSERT_TRUE(established.contains(" 200 ")) << established.toStdString();
    // Whatever follows the head goes straight to the service.
    tunnel.write("GET /statuses/friends_timeline.xml HTTP/1.1\r\nHost: " + target + "\r\n" + kDemoAuth
                 + "Connection: close\r\n\r\n");
    const QByteArray tunnelled = readReply(tunnel, false);
    EXPECT_TRUE(tunnelled.startsWith("HTTP/1.1 200 ")) << tunnelled.left(200).toStdString();

    EXPECT_TRUE(proxy.log().contains("GET " + timelineUrl())) << proxy.log().toStdString();
    EXPECT_TRUE(proxy.log().contains("CONNECT " + target)) << proxy.log().toStdString();
}

TEST_F(ThroughTinyproxy, WantsItsCredentialsWhenGivenSome)
{
    Tinyproxy::Options options;
    options.user = "proxyuser";
    options.password = "proxy-pass";
    Tinyproxy proxy(options);
    ASSERT_TRUE(proxy.isRunning()) << proxy.errorString().toStdString();
    EXPECT_EQ(proxy.proxyUrl(), "http://proxyuser:proxy-pass@127.0.0.1:" + QByteArray::number(proxy.port()));
    const QByteArray request = "GET " + timelineUrl() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kDemoAuth;
    const QByteArray refused = exchange(proxy.port(), request + "Connection: close\r\n\r\n");
    EXPECT_TRUE(refused.startsWith("HTTP/1.0 407 ")) << refused.left(200).toStdString();
    const QByteArray allowed = exchange(proxy.port(), request + "Proxy-Authorization: Basic "
                                                          + QByteArray("proxyuser:proxy-pass").toBase64()
                                                          + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(allowed.left(allowed.indexOf("\r\n")).contains(" 200 ")) << allowed.left(200).toStdString();
}

} // namespace
