"""A one-file download whose finished file went into incoming while its record stayed in
the temporary directory (the client was killed between the move and the record's removal,
a moment no kill can aim at, so the test lays the files out as that kill leaves them): the
next start ends the download as complete and removes the record, and the file in incoming
is left as it is. A file in incoming that is not the download's (another size) ends
nothing: the download shows that its data is missing."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from byte_compare import check_bytes  # noqa: E402
from console_session import Piped, base_directory, check, main  # noqa: E402
from md4 import md4  # noqa: E402
from pref_file import with_free_door  # noqa: E402
from test_downloads import files_under, statuses, write  # noqa: E402
from waiting import wait_until  # noqa: E402
from wire import tag_int, tag_string, tags, u8, u32  # noqa: E402

NAME = "song.bin"
SIZE = 300000
DATA_NAME = "3.part"


def finished_record(file_hash):
    """The record as the client writes it once the last block is in: no gap listed."""
    return (u8(0xE0) + u8(2) + u32(0) + file_hash
            + tags(tag_string(b"\x01", NAME.encode()), tag_int(b"\x02", SIZE),
                   tag_int(b"\x08", SIZE), tag_string(b"\x12", DATA_NAME.encode()),
                   tag_int(b"\x18", 1), tag_int(b"\x14", 0)))


def log_text(cwd):
    try:
        with open(os.path.join(cwd, "log.txt"), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def download_statuses(client):
    client.seen = b""
    client.send("vd")
    client.expect("Total: ")
    return statuses(client.seen.decode(errors="replace"))


def test_a_record_left_behind_by_the_move_ends_its_download():
    data = os.urandom(SIZE)
    other = os.urandom(SIZE - 1)
    # (case, files in incoming before the start, whether the download ends complete)
    cases = [
        ("moved under its name", {NAME: data}, True),
        ("moved beside another file of its name", {NAME: other, "2_" + NAME: data}, True),
        ("only another file of its name", {NAME: other}, False),
    ]
    for case, incoming, ends in cases:
        with base_directory() as cwd:
            with_free_door(cwd)
            temp = os.path.join(cwd, "temp")
            record = os.path.join(temp, DATA_NAME + ".met")
            write(record, finished_record(md4(data)))
            for name, content in incoming.items():
                write(os.path.join(cwd, "incoming", name), content)
            with Piped(cwd, hashing_lines=True) as client:
                texts = []

                def settled():
                    texts[:] = download_statuses(client)
                    return ("End Download: " + NAME in log_text(cwd)
                            or "Error loading." in texts)

                check(wait_until(settled),
                      "%s: the download neither ended nor failed to load; listed %r; log %r"
                      % (case, texts, log_text(cwd)))
                client.quit(question=None)
                out = client.raw.decode(errors="replace")
            loaded = "Start Old Download: " + NAME in log_text(cwd)
            check(loaded, "%s: the record was not loaded; log %r" % (case, log_text(cwd)))
            if ends:
                check("Error loading." not in out and "not found." not in out,
                      "%s: the moved file's record failed to load: %r" % (case, out))
                check("End Download: " + NAME in log_text(cwd), "%s: not ended" % case)
                check(files_under(temp) == [], "%s: temp holds %r" % (case, files_under(temp)))
            else:
                check("Error loading." in texts, "%s: listed %r" % (case, texts))
                check(os.path.exists(record), "%s: the record went: %r"
                      % (case, files_under(temp)))
            # Whatever the outcome, incoming keeps exactly what it had.
            check(sorted(os.listdir(os.path.join(cwd, "incoming"))) == sorted(incoming),
                  "%s: incoming holds %r" % (case, os.listdir(os.path.join(cwd, "incoming"))))
            for name, content in incoming.items():
                with open(os.path.join(cwd, "incoming", name), "rb") as f:
                    check_bytes(content, f.read(), "%s: incoming/%s" % (case, name))


if __name__ == "__main__":
    main([test_a_record_left_behind_by_the_move_ends_its_download])
