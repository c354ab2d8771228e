"""A server that never answers survives many short starts of the real client: a start
pings every known server at once, and a quit a moment later must not count that ping as
unanswered. The old client counted each ping as it sent it, kept the count in server.met
and forgot the server at the sixth start after it was added."""

import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_session import (PROMPT, WELCOME, Piped, base_directory, check, main,  # noqa: E402
                             without_hashing_lines)
from fake_index_server import HISTORY, UDP_STATUS_REQUEST, bind_pair  # noqa: E402
from pref_file import with_free_door  # noqa: E402
from server_session import server_met  # noqa: E402
from waiting import EVENT_TIMEOUT  # noqa: E402
from wire import MARKER  # noqa: E402

STARTS = 10


def ping_arrives(udp, start):
    """Waits for the status request that each start sends at its first pass."""
    udp.settimeout(EVENT_TIMEOUT)
    try:
        data, _ = udp.recvfrom(2048)
    except socket.timeout:
        raise AssertionError("start %d: no status request within %d s" % (start, EVENT_TIMEOUT))
    check(data[:2] == bytes([MARKER, UDP_STATUS_REQUEST]), "start %d: got %r" % (start, data))


def run_once(cwd, udp, start, args=(), listing=None):
    """One start: "vm" must show the listing (when one is given) and the ping must come;
    then the end of input quits."""
    with Piped(cwd, args) as client:
        client.expect(WELCOME + PROMPT)
        if listing is not None:
            client.send("vm")
            # Typed lines run after the state is loaded and the server side's first pass.
            client.expect(PROMPT, times=2)
            seen = without_hashing_lines(client.seen.decode(errors="replace"))
            got = seen.split(WELCOME + PROMPT, 1)[-1].split(PROMPT, 1)[0]
            check(listing in got, "start %d: vm printed %r" % (start, got))
        ping_arrives(udp, start)
        client.end_input()
        status = client.wait()
        check(status == 0, "start %d: exit status %r" % (start, status))


def test_ten_short_starts_keep_a_server_that_never_answers():
    # The server's TCP port is taken and never listened on; its UDP port (TCP + 4) takes
    # the pings and answers none.
    tcp, udp = bind_pair()
    port = tcp.getsockname()[1]
    try:
        with base_directory() as cwd:
            with_free_door(cwd)
            run_once(cwd, udp, 0, args=["n 127.0.0.1 %d" % port])
            for start in range(1, STARTS + 1):
                run_once(cwd, udp, start, listing="\t127.0.0.1 : %d\n" % port)
                servers = server_met(cwd)
                check(list(servers) == [("127.0.0.1", port)],
                      "start %d: server.met holds %r" % (start, servers))
            count = servers[("127.0.0.1", port)].get(HISTORY)
            check(count == 0, "after %d short starts the unanswered count is %r" % (STARTS, count))
    finally:
        tcp.close()
        udp.close()


if __name__ == "__main__":
    main([test_ten_short_starts_keep_a_server_that_never_answers])
