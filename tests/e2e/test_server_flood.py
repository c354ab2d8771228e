"""An index server that floods the client: found-source answers that nobody asked for, over
TCP and UDP, with thousands of addresses for a running download, and server lists with
thousands of servers. The console answers between the waves, the download keeps a few
hundred sources and the list a few hundred servers beside the user's own, and the client
quits cleanly. Every address named is on loopback, on ports where nothing listens."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_session import base_directory, check, main  # noqa: E402
from fake_index_server import (LOGIN, UDP_SOURCES, UDP_STATUS_REQUEST,  # noqa: E402
                               FakeIndexServer, found_sources, id_change, server_list)
from pref_file import with_free_door  # noqa: E402
from server_session import Client, server_met, server_met_record, write_server_met  # noqa: E402
from test_server_protocol import connect  # noqa: E402
from wire import INT, ip_value  # noqa: E402

FILE_HASH = bytes(range(0x30, 0x40))
WAVES = 6
PER_WAVE = 10  # answers of 255 addresses each, over TCP, and as many over UDP
# A listing of every source in one go, without the pager's pages.
ALL_LINES = [(INT, b"screenLines", 5000)]


def addresses(first, n, port):
    """n loopback addresses from the first'th on, all but 127.0.0.x: the test's own servers
    listen on 127.0.0.1 alone."""
    out = []
    for k in range(first, first + n):
        out.append((ip_value("127.%d.%d.%d" % (1 + k // 62500, k // 250 % 250, 1 + k % 250)),
                    port))
    return out


def still_answering(client, after, download="File Name"):
    """vd and g answer within the shared deadline, and vd lists the download."""
    answers = {}
    for line in ("vd", "g"):
        try:
            answers[line] = client.cmd(line)
        except AssertionError as e:
            raise AssertionError("%r got no answer after %s: %s" % (line, after, e)) from None
    check(download in answers["vd"], "vd: %r" % answers["vd"])
    check("Connected to: 127.0.0.1" in answers["g"], "g: %r" % answers["g"])


def test_found_sources_nobody_asked_for():
    with base_directory() as cwd, FakeIndexServer() as server:
        with_free_door(cwd, ALL_LINES)
        server.reply(LOGIN, id_change(0x0100007F))
        with Client(cwd) as client:
            connect(client, server)
            client.saw("Connected to: 127.0.0.1\n")
            server.expect_udp(UDP_STATUS_REQUEST)  # the annex's address, for the UDP wave
            client.cmd("dllink tnv4://|file|flood.bin|20000000|%s|" % FILE_HASH.hex())
            client.saw("Downloading: flood.bin\n")  # the download starts after the prompt
            offered = 0
            for _ in range(WAVES):
                for _ in range(PER_WAVE):
                    server.send(*found_sources(FILE_HASH, addresses(offered, 255, 1)))
                    offered += 255
                    _, udp = found_sources(FILE_HASH, addresses(offered, 255, 1), UDP_SOURCES)
                    server.send_udp(UDP_SOURCES, udp)
                    offered += 255
                still_answering(client, "%d sources offered" % offered, "flood.bin")
            listing = client.cmd("m 1 v")
            heads = [line.split() for line in listing.split("\n")
                     if line.startswith("Showing user, filename, and status for ")]
            check(len(heads) == 1 and heads[0][-1] == "sources", "m 1 v: %r" % listing[:300])
            kept = int(heads[0][-2])
            check(255 <= kept <= 1000, "%d sources kept of %d offered" % (kept, offered))
            client.quit()


def test_server_lists_with_thousands_of_servers():
    own = [("127.0.1.%d" % i, 4661) for i in (1, 2, 3)]
    typed = ("127.0.2.1", 4661)
    with base_directory() as cwd, FakeIndexServer() as server:
        with_free_door(cwd)
        write_server_met(cwd, [server_met_record(ip, port) for ip, port in own])
        server.reply(LOGIN, id_change(0x0100007F))
        with Client(cwd) as client:
            connect(client, server)
            client.saw("Connected to: 127.0.0.1\n")
            named = 0
            for _ in range(WAVES):
                for _ in range(PER_WAVE):
                    server.send(*server_list(addresses(named, 255, 4661)))
                    named += 255
                still_answering(client, "%d servers named" % named)
            client.cmd("n %s %d" % typed)
            client.quit()
        servers = server_met(cwd)
        users = own + [typed, ("127.0.0.1", server.port)]
        for address in users:
            check(address in servers, "the user's server %s:%d is gone" % address)
        learned = len(servers) - len(users)
        check(255 <= learned <= 1000, "%d servers kept of %d named" % (learned, named))


if __name__ == "__main__":
    main([test_found_sources_nobody_asked_for, test_server_lists_with_thousands_of_servers])
