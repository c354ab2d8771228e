"""A live source named after hundreds of dead ones: right after a download starts, its index
server names addresses where nothing listens, in two found-source answers over TCP or two
datagrams over UDP; once the client has found one of them gone, the server names the first
answer's again and then a real client that shares the file. With 510 dead, more than a
download keeps, the live one takes the place of a dead one; with 499, it finds a place at
once, among hundreds never tried. Either way it is asked to connect before those, and the
file arrives whole. A download started first stays the highest one and asks its sources
for partnership; one behind it only asks its sources to connect, one attempt at a time."""

import collections
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_session import base_directory, check, main  # noqa: E402
from fake_index_server import (FOUND_SOURCES, UDP_SOURCES, UDP_STATUS_REQUEST,  # noqa: E402
                               FakeIndexServer, found_sources)
from pref_file import with_free_door  # noqa: E402
from server_session import Client  # noqa: E402
from test_server_flood import ALL_LINES, addresses  # noqa: E402
from test_share import expected_hashes  # noqa: E402
from test_uploads import Peer, shared_file, wait_for_file  # noqa: E402
from waiting import wait_until  # noqa: E402
from wire import ip_value  # noqa: E402

SIZE = 3 * 486400 + 1234  # a few crumbs: the file takes seconds once the sharer is asked
FILE = "live.bin"
PER_ANSWER = 255
DEAD_PORT = 1  # nothing listens there: each connect is refused at once
MAX_SOURCES = 500  # what a download keeps


class Sharer:
    """A real client that shares the file and talks to no index server."""

    def __init__(self, cwd, data):
        self.door = with_free_door(cwd)
        shared = shared_file(cwd, FILE, data)
        self.client = Client(cwd)
        self.client.cmd("a %s" % shared)
        self.client.until("vf", FILE, timeout=60)


def states(client, download):
    """The sources "m <download> v" lists, counted by their status text."""
    listed = collections.Counter()
    for line in client.cmd("m %d v" % download).splitlines():
        if ") user: " in line and "status: " in line:
            listed[line.split("status: ", 1)[1].split(" speed:", 1)[0]] += 1
    return listed


def name_sources(server, file_hash, sources, over_udp):
    for at in range(0, len(sources), PER_ANSWER):
        answer = found_sources(file_hash, sources[at:at + PER_ANSWER],
                               UDP_SOURCES if over_udp else FOUND_SOURCES)
        if over_udp:
            server.send_udp(*answer)
        else:
            server.send(*answer)


def live_source_after_dead_ones(dead_count, over_udp, behind_another):
    data = os.urandom(SIZE)
    file_hash = expected_hashes(data)[0]
    dead = addresses(0, dead_count, DEAD_PORT)
    with base_directory() as a_dir, base_directory() as s_dir, \
            FakeIndexServer(name="A's") as server:
        sharer = Sharer(s_dir, data)
        with sharer.client, Peer(a_dir, server, ALL_LINES) as a:
            if over_udp:
                server.expect_udp(UDP_STATUS_REQUEST)  # the annex's address
            if behind_another:
                a.client.cmd("dllink tnv4://|file|first.bin|%d|%s|" % (SIZE, "ab" * 16))
                a.client.saw("Downloading: first.bin\n")
            a.client.cmd("dllink tnv4://|file|%s|%d|%s|" % (FILE, SIZE, file_hash.hex()))
            a.client.saw("Downloading: %s\n" % FILE)
            download = 2 if behind_another else 1
            name_sources(server, file_hash, dead, over_udp)
            # Every answer taken in (as many listed as the download keeps), and one of the
            # dead found gone.
            listing = min(dead_count, MAX_SOURCES)
            seen = []
            check(wait_until(lambda: seen.append(states(a.client, download)) or
                             (sum(seen[-1].values()) >= listing and seen[-1]["Gone"] > 0)),
                  "the dead sources are not listed and tried: %r" % (seen[-1:],))
            # Named again, those of the first answer look found again (all of them are listed,
            # gone or not); the live one comes last.
            name_sources(server, file_hash, dead[:PER_ANSWER], over_udp)
            name_sources(server, file_hash, [(ip_value("127.0.0.1"), sharer.door)], over_udp)
            try:
                wait_for_file(a.incoming(FILE), data, 45)
            except AssertionError as e:
                listed = states(a.client, download)
                raise AssertionError("%s; %d sources listed: %s" % (
                    e, sum(listed.values()),
                    ", ".join("%d %s" % (n, s) for s, n in listed.most_common()))) from None
            a.quit()
            sharer.client.quit()


def case(name, **how):
    def run():
        live_source_after_dead_ones(**how)
    run.__name__ = name
    return run


CASES = [
    case("test_more_dead_than_kept_over_tcp", dead_count=510, over_udp=False,
         behind_another=False),
    case("test_more_dead_than_kept_over_udp_behind_another_download", dead_count=510,
         over_udp=True, behind_another=True),
    case("test_fewer_dead_than_kept_over_tcp_behind_another_download", dead_count=499,
         over_udp=False, behind_another=True),
]


if __name__ == "__main__":
    main(CASES)
