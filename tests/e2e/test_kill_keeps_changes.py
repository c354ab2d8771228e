"""A client killed with SIGKILL loses nothing its state files held: runs that change the
name, add a server, a friend and a shared directory in a random order are killed at random
moments, and after each kill the state files hold all they held just before it. Every change
reaches its file: the last run is killed only once the files show them all, and a restarted
client holds every one. A first start killed early keeps the identity it made."""

import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_session import WELCOME, Piped, base_directory, check, main, run_piped  # noqa: E402
from pref_file import parse_pref, user_name  # noqa: E402
from server_session import server_met  # noqa: E402
from test_friends import Client, friend_records, greeted, prepared  # noqa: E402
from waiting import EVENT_TIMEOUT, wait_until  # noqa: E402
from wire import Reader  # noqa: E402

def shared_paths(cwd):
    """The directories of share.dat: each a u16 length and its bytes."""
    path = os.path.join(cwd, "share.dat")
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        r = Reader(f.read())
    paths = []
    while r.left():
        paths.append(r.text().decode())
    return paths


def stored(cwd):
    """What the state files hold: name, servers, friends' hashes, shared directories."""
    user, _ = parse_pref(os.path.join(cwd, "pref.met"))
    friends_path = os.path.join(cwd, "friend.met")
    friends = ({r["hash"] for r in friend_records(friends_path)}
               if os.path.exists(friends_path) else set())
    servers = set(server_met(cwd)) if os.path.exists(os.path.join(cwd, "server.met")) else set()
    return {"name": user_name(user), "servers": servers, "friends": friends,
            "shares": set(shared_paths(cwd))}


def kept(before, after):
    """Whether the files after a kill hold every server, friend and share they held before."""
    return all(before[key] <= after[key] for key in ("servers", "friends", "shares"))


def test_a_kill_loses_nothing_the_files_held():
    rng = random.Random()
    seed = rng.randrange(1 << 30)
    rng.seed(seed)
    with base_directory() as cwd:
        door = prepared(cwd)
        rounds = 3
        for round_ in range(rounds):
            last = round_ == rounds - 1
            name = "round%d" % round_
            server = ("10.0.%d.1" % (round_ + 1), 4000 + round_)
            friend_hash = bytes(range(0x10 * (round_ + 1), 0x10 * (round_ + 1) + 16))
            share = os.path.join(cwd, "shared%d" % round_)
            os.mkdir(share)
            peer = None
            try:
                with Client(cwd) as c:
                    def change_name():
                        c.run("name " + name)

                    def add_server():
                        c.run("n %s %d" % server)

                    def add_friend():
                        nonlocal peer
                        peer = greeted(door, "friend%d" % round_, 0x10 * (round_ + 1))
                        listing = c.run_until("vp", "friend%d" % round_)
                        row = [line for line in listing.splitlines() if "friend%d" % round_ in line]
                        number = row[0].split(")")[0].strip("( ")
                        check(c.run("afr " + number) == "added friend.\n", "afr failed")

                    def add_share():
                        c.run("a " + share)

                    changes = [change_name, add_server, add_friend, add_share]
                    rng.shuffle(changes)
                    for change in changes:
                        change()
                        time.sleep(rng.uniform(0, 1.5))
                    if last:
                        def all_saved():
                            now = stored(cwd)
                            return (now["name"] == name.encode() and server in now["servers"]
                                    and friend_hash in now["friends"] and share in now["shares"])
                        check(wait_until(all_saved), "round %d (seed %d): the changes never "
                              "reached the files: %r" % (round_, seed, stored(cwd)))
                    else:
                        # The kill comes at a random moment, during a save or between saves.
                        time.sleep(rng.uniform(0, 4))
                    before = stored(cwd)
                    c.kill()
            finally:
                if peer:
                    peer.close()
            after = stored(cwd)
            why = "round %d (seed %d): before the kill %r, after %r" % (round_, seed, before, after)
            check(kept(before, after), why)
            # A save between the look and the kill may have written this round's name.
            check(after["name"] in (before["name"], name.encode()), "name: " + why)

        with Client(cwd) as c:
            servers = c.run("vm")
            friends = c.run("gfr")
            shares = c.run("vs")
            shown = c.run("name")
            c.quit()
        for ip, port in after["servers"]:
            check("\t%s : %d" % (ip, port) in servers, "vm after the restart: %r" % servers)
        check(friends.count("[not connected]") >= len(after["friends"]),
              "gfr after the restart: %r" % friends)
        for path in after["shares"]:
            check(path in shares, "vs after the restart: %r" % shares)
        check(shown.strip().encode() == after["name"], "name after the restart: %r" % shown)


def test_a_first_start_killed_early_keeps_its_identity():
    rng = random.Random()
    for _ in range(4):
        with base_directory() as cwd:
            with Piped(cwd) as client:
                # By the welcome the start is done; the kill comes then or a moment later.
                client.expect(WELCOME)
                time.sleep(rng.uniform(0, 0.3))
                client.kill(timeout=EVENT_TIMEOUT)
            pref = os.path.join(cwd, "pref.met")
            check(os.path.exists(pref), "no pref.met after the first start")
            made, _ = parse_pref(pref)
            status, out = run_piped(cwd, "q\ny\n", timeout=EVENT_TIMEOUT)
            check(status == 0, "the second start: %r" % out)
            kept, _ = parse_pref(pref)
            check(kept["hash"] == made["hash"], "identity %s became %s"
                  % (made["hash"].hex(), kept["hash"].hex()))


if __name__ == "__main__":
    main([test_a_kill_loses_nothing_the_files_held,
          test_a_first_start_killed_early_keeps_its_identity])
