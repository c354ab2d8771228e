"""A scripted sharer on one address that listens on a pool of ports and crosses every
connection the client opens to it as test_crossing_under_new_hashes's sharer does, naming the
next of its ports in each hello: it resets the connection the client holds in reserve and
closes the one the client keeps, unused, and the client calls it again at the port the hello
named. Its user hash is one and the same above the client's, or a new one at each crossing as
well. A port, like a hash, is the peer's to choose at each hello, its address is not: the
client must not call it after each close (it got a call at each, at as many ports, some sixty
a minute), and must stay up and answer its console."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_session import main  # noqa: E402
from test_crossing_under_new_hashes import NewHashEachCall, check_calls_bounded  # noqa: E402

# More ports than calls at one a second in the window: none is named twice.
PORTS = 80


class NewPortEachCall(NewHashEachCall):
    """Listens on PORTS ports and names the next one at each crossing; new_hash says whether
    its hash changes at each crossing too."""

    def __init__(self, new_hash):
        super().__init__(ports=PORTS)
        self.new_hash = new_hash
        self.named = 0

    def own_hash(self, client_hash):
        if not self.new_hash:
            self.hashes = 0  # the first hash again
        return super().own_hash(client_hash)

    def named_port(self):
        self.named += 1
        return self.ports[self.named % len(self.ports)]


def test_a_sharer_naming_a_new_port_at_each_crossing_is_not_called_after_each():
    check_calls_bounded(NewPortEachCall(new_hash=False))


def test_a_sharer_naming_a_new_port_and_hash_at_each_crossing_is_not_called_after_each():
    check_calls_bounded(NewPortEachCall(new_hash=True))


if __name__ == "__main__":
    main([test_a_sharer_naming_a_new_port_at_each_crossing_is_not_called_after_each,
          test_a_sharer_naming_a_new_port_and_hash_at_each_crossing_is_not_called_after_each])
