# A stand-in for the setup tool: writes its arguments to $KZV_FAKE_ARGS (one per line) and plays
# the transcript named by $KZV_FAKE_TRANSCRIPT, one command a line:
#   say TEXT      prints TEXT and a newline
#   raw TEXT      prints TEXT without a newline
#   long N        prints a line of N letters "x"
#   crlf TEXT     prints TEXT ending in "\r\n"
#   sleep MS      waits MS milliseconds
#   grandchild    starts a process that holds our output open for 60 s and prints its pid
#   exit CODE     ends with CODE
#   kill          ends itself by SIGKILL
import os
import signal
import subprocess
import sys
import time

with open(os.environ["KZV_FAKE_ARGS"], "w") as f:
    f.write("\n".join(sys.argv[1:]) + "\n")
out = sys.stdout
for line in open(os.environ["KZV_FAKE_TRANSCRIPT"]).read().splitlines():
    cmd, _, arg = line.partition(" ")
    if cmd == "say":
        out.write(arg + "\n")
    elif cmd == "raw":
        out.write(arg)
    elif cmd == "long":
        out.write("x" * int(arg) + "\n")
    elif cmd == "crlf":
        out.write(arg + "\r\n")
    elif cmd == "sleep":
        out.flush()
        time.sleep(int(arg) / 1000.0)
    elif cmd == "grandchild":
        out.flush()
        p = subprocess.Popen(["sleep", "60"], stdout=sys.stdout)
        out.write("pid %d\n" % p.pid)
    elif cmd == "exit":
        out.flush()
        os._exit(int(arg))
    elif cmd == "kill":
        out.flush()
        os.kill(os.getpid(), signal.SIGKILL)
    out.flush()
