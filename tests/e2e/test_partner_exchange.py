"""Two real clients that download one file become partners and get from each other what the
other has, also what one of them verifies after the other's first requests ran out: B
downloads from the owner, slowly; A, whose only source is B, joins once B shares its first
crumb, and must end with the whole file as soon as B has it."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_session import check, main  # noqa: E402
from test_uploads import Peer, shared_file, three_places, wait_for_file  # noqa: E402

CRUMB = 486400


def test_a_partner_gets_the_crumbs_its_partner_verifies_later():
    # A few crumbs that B gets one after another; A gets each from B only.
    data = os.urandom(6 * CRUMB - 1000)
    with three_places() as ((o_dir, o_server), (a_dir, a_server), (b_dir, b_server)):
        shared = shared_file(o_dir, "slow.bin", data)
        with Peer(o_dir, o_server) as o, Peer(b_dir, b_server) as b, \
                Peer(a_dir, a_server) as a:
            file_hash = o.share(shared, "slow.bin")
            # Slow enough that B verifies its crumbs seconds apart, long after A caught up.
            o.client.cmd("dumax 0 200")
            b.fetch(file_hash, "slow.bin", len(data), o)
            # B shares its partial file once a crumb passed: A's first ask finds something.
            b.client.until("vf", ") slow.bin\t")
            a.fetch(file_hash, "slow.bin", len(data), b)
            partnered = []

            def look():
                if not partnered and "status: Partner" in a.client.cmd("m 1 v"):
                    partnered.append(True)
            wait_for_file(b.incoming("slow.bin"), data, 120, look)
            # B has every crumb now; A has nobody else to ask.
            try:
                wait_for_file(a.incoming("slow.bin"), data, 60, look)
            except AssertionError as e:
                raise AssertionError("%s; A holds %dk, its source: %r"
                                     % (e, a.transferred_kb(), a.client.cmd("m 1 v"))) from None
            check(partnered, "A never listed B as its partner")
            for p in (a, b, o):
                p.quit()


if __name__ == "__main__":
    main([test_a_partner_gets_the_crumbs_its_partner_verifies_later])
