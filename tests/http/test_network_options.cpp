// Which proxy a request takes, from the environment or the Proxy setting.
#include "http/NetworkOptions.h"

#include <gtest/gtest.h>

namespace {

struct EnvironmentGuard {
    EnvironmentGuard()
    {
        for (const char* name : kNames)
            qunsetenv(name);
    }
    ~EnvironmentGuard()
    {
        for (const char* name : kNames)
            qunsetenv(name);
    }
    static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"};
};

} // namespace

TEST(NetworkOptions, ProxyAddressesAsUsersWriteThem)
{
    EXPECT_EQ(ParseProxy("proxy.example:3128"), (TProxy{"proxy.example", 3128, {}, {}}));
    EXPECT_EQ(ParseProxy("http://us%40er:p%3Aw@10.0.0.1:8000/"), (TProxy{"10.0.0.1", 8000, "us@er", "p:w"}));
    EXPECT_EQ(ParseProxy("http://[::1]:81"), (TProxy{"::1", 81, {}, {}}));
    EXPECT_EQ(ParseProxy("http://p.example"), (TProxy{"p.example", 8080, {}, {}}));
    for (const QByteArray bad : {"", "socks5://p:1080", "http://:80", "p:99999", "p:x"})
        EXPECT_EQ(ParseProxy(bad), std::nullopt) << bad.constData();
}

TEST(NetworkOptions, EnvironmentEitherCaseAndTheSettingOverrides)
{
    EnvironmentGuard guard;
    qputenv("HTTP_PROXY", "http://upper:1");
    qputenv("https_proxy", "http://secure:2");
    qputenv("NO_PROXY", "localhost, .internal.example,10.1.2.3:8080");
    TNetworkOptions o = ResolveNetworkOptions(QString(), QStringLiteral("/ca.pem"));
    EXPECT_EQ(o.CaFile, QStringLiteral("/ca.pem"));
    EXPECT_EQ(ProxyFor(o, "http", "svc.example")->Host, "upper");
    EXPECT_EQ(ProxyFor(o, "HTTPS", "svc.example")->Host, "secure");
    EXPECT_EQ(ProxyFor(o, "https", "LOCALHOST"), std::nullopt);
    EXPECT_EQ(ProxyFor(o, "http", "a.internal.example"), std::nullopt);
    EXPECT_EQ(ProxyFor(o, "http", "internal.example."), std::nullopt);
    EXPECT_EQ(ProxyFor(o, "http", "notinternal.example")->Host, "upper");
    EXPECT_EQ(ProxyFor(o, "http", "10.1.2.3"), std::nullopt);
    qputenv("http_proxy", "http://lower:3");
    EXPECT_EQ(ProxyFor(ResolveNetworkOptions(QString(), QString()), "http", "x")->Host, "lower");

    // The setting wins over the environment: an address for both schemes, or none.
    o = ResolveNetworkOptions(QStringLiteral("http://set:4"), QString());
    EXPECT_EQ(ProxyFor(o, "http", "localhost")->Host, "set");
    EXPECT_EQ(ProxyFor(o, "https", "x")->Port, 4);
    o = ResolveNetworkOptions(QStringLiteral("None"), QString());
    EXPECT_EQ(ProxyFor(o, "http", "x"), std::nullopt);
    EXPECT_EQ(ProxyFor(o, "https", "x"), std::nullopt);
    qputenv("no_proxy", "*");
    EXPECT_EQ(ProxyFor(ResolveNetworkOptions(QString(), QString()), "https", "x"), std::nullopt);
}
