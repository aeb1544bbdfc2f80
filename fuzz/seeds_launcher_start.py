# Seeds of fuzz_launcher_start: a test-shot value, a zero byte, a setup-state file's text.
import os
import sys

out = sys.argv[1]
seeds = [
    b"3:settings:2\0{\n  \"source\": \"/games/copy\",\n  \"port\": \"0.9.1\"\n}\n",
    b"5:players\0{\"port\": \"0.8.0\"}",
    b"1:set:4:0.5",
    b"\0",
]
for i, s in enumerate(seeds):
    with open(os.path.join(out, "start%d" % i), "wb") as f:
        f.write(s)
