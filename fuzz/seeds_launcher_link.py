# Seeds of fuzz_launcher_link: one-click links as the mod site writes them, and near misses.
import os
import sys

out = sys.argv[1]
links = [
    "kzv-doduzo:https://gamebanana.com/mmdl/1234567,Mod,89012",
    "https://gamebanana.com/mmdl/1,Mod,2",
    "kzv-doduzo:https://gamebanana.com/mmdl/0,Mod,5",
    "kzv-doduzo:https://gamebanana.com/mmdl/12,Mod,5 trailing",
]
for i, l in enumerate(links):
    with open(os.path.join(out, "link%d" % i), "w") as f:
        f.write(l)
