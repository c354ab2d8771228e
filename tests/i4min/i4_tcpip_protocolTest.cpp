/*
 * Tests the TCP/IP protocol object returned by i4_create_tcpip_protocol, used directly or with
 * proxy settings. A SilentListener with a full accept queue leaves connects unanswered. The
 * connect tests check that a connect keeps its own limit and does not hold up another thread's
 * connect on the same object. They also check that connect flag 0 returns at once. Further tests
 * cover how name_to_address resolves names for each proxy type, reuse of a port left in TIME_WAIT,
 * and refusal to listen or connect through an unusable proxy.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

#include "i4min/net/i4_proxy_address.h"
#include "i4min/net/i4_proxy_settings.h"
#include "i4min/net/i4_tcpip_protocol.h"
#include "i4min/net/i4_tcpip_sock.h"
#include "net_test_support.h"

using nettest::loopback;
using nettest::now_ms;

namespace {

// The result starts at 1, so an unchanged value cannot pass for the null a timed-out connect
// returns.
TEST(TcpipProtocol, UnansweredConnectGivesUpAtItsOwnLimit) {
    nettest::SilentListener silent;
    ASSERT_TRUE(silent.is_full()) << "could not fill the accept queue";
    std::unique_ptr<i4_protocol> prot(i4_create_tcpip_protocol(nullptr));
    std::unique_ptr<i4_tcpip_address> dead_end(loopback(silent.port()));

    const int32_t limit = 300;
    int64_t took = 0;
    i4_socket* result = reinterpret_cast<i4_socket*>(1);
    // The system gives up only after minutes, well past the deadline; the refusal ends a
    // connect that ignored its limit, so the test can end too.
    EXPECT_TRUE(endsInTime(
        [&] {
            int64_t start = now_ms();
            result = prot->connect(dead_end.get(), I4_SOCK_STREAM, 1, limit);
            took = now_ms() - start;
        },
        [] {}, [&] { silent.refuse(); }))
        << "the connect did not keep its own limit";
    EXPECT_EQ(nullptr, result);
    // A 10 ms margin for timer rounding below the 300 ms limit.
    EXPECT_GE(took, limit - 10);
}

// Both connects share one protocol object on separate threads. The slow one's limit outlasts the
// test's wait, so the fast connect must finish before the refusal releases the slow one.
TEST(TcpipProtocol, ALiveConnectIsNotHeldUpByAnUnansweredOne) {
    nettest::SilentListener silent;
    ASSERT_TRUE(silent.is_full()) << "could not fill the accept queue";
    nettest::EchoServer live;
    std::unique_ptr<i4_protocol> prot(i4_create_tcpip_protocol(nullptr));
    std::unique_ptr<i4_tcpip_address> dead_end(loopback(silent.port()));
    std::unique_ptr<i4_tcpip_address> echo(loopback(live.port()));

    // Its limit is past the test's deadline: only the refusal below ends it.
    std::atomic<bool> slow_started{false}, slow_ended{false}, fast_ended{false};
    i4_socket* slow_result = reinterpret_cast<i4_socket*>(1);
    std::thread slow([&] {
        slow_started = true;
        slow_result = prot->connect(dead_end.get(), I4_SOCK_STREAM, 1, EVENT_WAIT_MS * 2);
        slow_ended = true;
    });
    ASSERT_TRUE(waitUntil([&] { return slow_started.load(); }));
    usleep(30000);  // most likely inside its connect by now; either way the live one must pass
    std::unique_ptr<i4_socket> fast;
    std::thread fast_thread([&] {
        fast.reset(prot->connect(echo.get(), I4_SOCK_STREAM, 1, EVENT_WAIT_MS));
        fast_ended = true;
    });
    // Computed before refuse, so the order is judged while the slow connect can still only be
    // waiting.
    bool fast_first = waitUntil([&] { return fast_ended.load(); }) && !slow_ended;
    silent.refuse();
    fast_thread.join();
    slow.join();

    EXPECT_TRUE(fast_first) << "the live connect waited for the unanswered one";
    EXPECT_EQ(nullptr, slow_result);
    ASSERT_TRUE(fast);
    // The live connection works and came back in blocking mode, ready for the caller's wait.
    EXPECT_EQ(I4_READY_WRITE, fast->wait(I4_READY_WRITE | I4_READY_ERROR, EVENT_WAIT_MS));
    ASSERT_EQ(3, fast->write("abc", 3));
    ASSERT_EQ(I4_READY_READ, fast->wait(I4_READY_READ, EVENT_WAIT_MS) & I4_READY_READ);
    char buf[8];
    EXPECT_EQ(3, fast->read(buf, sizeof buf));
}

// With flag 0 the socket comes back before the connection is complete. The following wait reports
// writable once it is.
TEST(TcpipProtocol, NonBlockingConnectReturnsAtOnce) {
    nettest::EchoServer live;
    std::unique_ptr<i4_protocol> prot(i4_create_tcpip_protocol(nullptr));
    std::unique_ptr<i4_tcpip_address> echo(loopback(live.port()));
    std::unique_ptr<i4_socket> s(prot->connect(echo.get(), I4_SOCK_STREAM, 0));
    ASSERT_TRUE(s);
    EXPECT_EQ(I4_READY_WRITE, s->wait(I4_READY_WRITE | I4_READY_ERROR, EVENT_WAIT_MS));
}

// printed is the expected output of print, either an address or the kept name.
struct NameCase {
    uint32_t proxy;
    const char* name;
    bool resolves;      // an address comes back at all
    bool carries_name;  // left for the proxy to resolve
    const char* printed;
};

// DIRECT and SOCKS4 resolve "localhost" here to 127.0.0.1. SOCKS5 and HTTP keep names for the
// proxy (host_name set), yet a numeric address is still parsed even with a proxy. An empty name
// and a 256-character name give no address under any type. The port stays 0 in every case.
TEST(TcpipProtocol, NamesResolveLocallyUnlessTheProxyResolvesThem) {
    const std::string long_name(256, 'a');
    const NameCase cases[] = {
        {I4_PROXY_DIRECT, "127.0.0.1", true, false, "127.0.0.1"},
        {I4_PROXY_DIRECT, "10.20.30.40", true, false, "10.20.30.40"},
        {I4_PROXY_DIRECT, "localhost", true, false, "127.0.0.1"},
        {I4_PROXY_SOCKS4, "localhost", true, false, "127.0.0.1"},
        {I4_PROXY_SOCKS5, "localhost", true, true, "localhost"},
        {I4_PROXY_HTTP, "files.example.test", true, true, "files.example.test"},
        {I4_PROXY_SOCKS5, "10.20.30.40", true, false, "10.20.30.40"},
        {I4_PROXY_DIRECT, "", false, false, ""},
        {I4_PROXY_DIRECT, long_name.c_str(), false, false, ""},
        {I4_PROXY_SOCKS5, long_name.c_str(), false, false, ""},
    };
    for (const NameCase& c : cases) {
        i4_proxy_settings ps;
        ps.type = c.proxy;
        ps.port = 1080;
        std::unique_ptr<i4_protocol> prot(i4_create_tcpip_protocol(&ps));
        std::unique_ptr<i4_address> a(prot->name_to_address(c.name));
        SCOPED_TRACE(std::string("proxy ") + std::to_string(c.proxy) + " name " + c.name);
        ASSERT_EQ(c.resolves, a != nullptr);
        if (!a) continue;
        i4_tcpip_address* t = dynamic_cast<i4_tcpip_address*>(a.get());
        ASSERT_TRUE(t);
        EXPECT_EQ(c.carries_name, t->host_name() != nullptr);
        test_text_file f;
        a->print(f);
        EXPECT_EQ(c.printed, f.text);
        EXPECT_EQ(0, a->get_port());
    }
}

// Listening on port 0 lets the system choose a port. Deleting the accepted side first leaves that
// port in TIME_WAIT. A second listen must fail while the first listener is open, and succeed once
// it is closed despite TIME_WAIT.
TEST(TcpipProtocol, ListenReusesAPortLeftInTimeWait) {
    std::unique_ptr<i4_protocol> prot(i4_create_tcpip_protocol(nullptr));
    std::unique_ptr<i4_tcpip_address> any(loopback(0));
    std::unique_ptr<i4_socket> first(prot->listen(0, 0, I4_SOCK_STREAM, any.get()));
    ASSERT_TRUE(first);
    std::unique_ptr<i4_address> at(first->local_address());
    int port = at->get_port();
    {
        std::unique_ptr<i4_socket> c(prot->connect(at.get(), I4_SOCK_STREAM, 1, 1000));
        ASSERT_TRUE(c);
        i4_socket* s = nullptr;
        ASSERT_EQ(1, first->accept(&s));
        delete s;  // the server side closes first and keeps the port in TIME_WAIT
    }
    std::unique_ptr<i4_tcpip_address> same(loopback(port));
    EXPECT_EQ(nullptr, prot->listen(port, 0, I4_SOCK_STREAM, same.get())) << "port taken twice";
    first.reset();
    std::unique_ptr<i4_socket> again(prot->listen(port, 0, I4_SOCK_STREAM, same.get()));
    EXPECT_TRUE(again);
}

// Listening with a SOCKS5 proxy set gives no socket.
TEST(TcpipProtocol, ListeningThroughAProxyIsRefused) {
    i4_proxy_settings ps;
    ps.type = I4_PROXY_SOCKS5;
    ps.port = 1080;
    std::unique_ptr<i4_protocol> prot(i4_create_tcpip_protocol(&ps));
    std::unique_ptr<i4_tcpip_address> any(loopback(0));
    EXPECT_EQ(nullptr, prot->listen(0, 300, I4_SOCK_STREAM, any.get()));
}

// The settings name a proxy type but no host, so connect must return null within its 300 ms limit.
TEST(TcpipProtocol, UnresolvableProxyGivesNoSocket) {
    i4_proxy_settings ps;
    ps.type = I4_PROXY_SOCKS5;
    ps.port = 1080;  // no host at all
    std::unique_ptr<i4_protocol> prot(i4_create_tcpip_protocol(&ps));
    std::unique_ptr<i4_tcpip_address> to(loopback(9));
    EXPECT_EQ(nullptr, prot->connect(to.get(), I4_SOCK_STREAM, 1, 300));
}

}  // namespace
