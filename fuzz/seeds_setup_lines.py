# Seeds of fuzz_setup_lines: transcripts of the setup tool as it prints them, one file each.
import os
import sys

out = sys.argv[1]
seeds = {
    "full": "step check\nstep exefs\nskip romfs\nstep generate\nprogress 3 10\nstep compile\n"
            "progress 10 10\nstep shaders\nstep warm\nstep cleanup\ndone\n",
    "error": "step check\nerror version the copy is 1.0.0, 1.8.0 is needed\n",
    "crlf": "step check\r\nprogress 1 2\r\nerror io disk full\r\n",
    "odd": "step\nskip nothing\nprogress a b\nprogress 1\nerror\ndone now\n\n",
}
for name, text in seeds.items():
    with open(os.path.join(out, name), "w") as f:
        f.write(text)
