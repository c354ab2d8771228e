"""How long the end-to-end tests wait for what must come, in seconds: generously, since a
wait ends as soon as its event is there and the deadline only bounds a failing test, and a
loaded machine can be many times slower than an idle one. Checks that something does not
happen keep short waits of their own."""

import time

EVENT_TIMEOUT = 60


def wait_until(test, timeout=EVENT_TIMEOUT, poll=0.1):
    """Checks test() every poll seconds until it holds; False if it still does not after
    timeout seconds."""
    deadline = time.monotonic() + timeout
    while not test():
        if time.monotonic() > deadline:
            return False
        time.sleep(poll)
    return True
