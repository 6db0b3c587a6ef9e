#!/usr/bin/env python3
"""Builds a deterministic folder tree of a given number of files, shaped like a user's disk: a few
top folders, projects nested several levels deep, folders of two or three files beside folders of
thousands, names of every length up to 200 bytes with upper case, spaces and some UTF-8, a few
tool folders (.git, node_modules), sizes from empty to gigabytes and times spread over years.
File contents are sparse (the size is set, no blocks written), so a million files take little disk.

    python3 bench/walks/make_tree.py ROOT FILES [SEED]
"""
import os
import random
import sys

WORDS = ("report notes photo IMG invoice draft main index data backup Final summary budget test "
         "module util config readme lib build cache user project Q3 meeting scan résumé música "
         "straße 東京 chart plan archive export log temp sample video track letter").split()
EXTS = ("txt pdf jpg png docx xlsx c h py js json md log csv mp4 mp3 html css go rs o zip").split()
TOOLS = (".git", "node_modules", ".cache")


def name(rng, folder):
    parts = [rng.choice(WORDS) for _ in range(rng.choice((1, 1, 2, 2, 3, 4)))]
    sep = rng.choice(("_", "-", " ", "", "."))
    text = sep.join(parts)
    if rng.random() < 0.3:
        text += str(rng.randrange(10000))
    if rng.random() < 0.02:  # a long name
        text = (text + sep) * (150 // max(1, len(text))) + text
        text = text.encode()[:200].decode(errors="ignore")
    if not folder:
        text += "." + rng.choice(EXTS)
    return text


def size(rng):
    r = rng.random()
    if r < 0.05:
        return 0
    if r < 0.995:
        return int(rng.lognormvariate(8.5, 2.2))
    return rng.randrange(1 << 30, 8 << 30)


def fill(rng, path, depth, budget, made):
    os.makedirs(path, exist_ok=True)
    leaf = depth >= 12 or budget <= 8
    here = budget if leaf else min(budget, int(rng.paretovariate(0.9) * 2) - 1)
    used = set()
    for _ in range(here):
        n = name(rng, False)
        while n in used:
            n = name(rng, False)
        used.add(n)
        fd = os.open(os.path.join(path, n), os.O_CREAT | os.O_WRONLY, 0o644)
        os.ftruncate(fd, size(rng))
        os.close(fd)
        t = 1_300_000_000 + rng.randrange(400_000_000)
        os.utime(os.path.join(path, n), (t, t))
    made[0] += here
    rest = budget - here
    if rest <= 0:
        return
    subs = rng.randint(2, 8) if depth < 2 else rng.choice((1, 1, 2, 2, 3, 4, 6, 10))
    subs = min(subs, rest)
    weights = [rng.paretovariate(1.3) for _ in range(subs)]
    total = sum(weights)
    shares = [int(rest * w / total) for w in weights]
    shares[0] += rest - sum(shares)
    for share in shares:
        if share <= 0:
            continue
        sub = rng.choice(TOOLS) if rng.random() < 0.01 else name(rng, True)
        while sub in used:
            sub = name(rng, True)
        used.add(sub)
        fill(rng, os.path.join(path, sub), depth + 1, share, made)


def main():
    root, files = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    sys.setrecursionlimit(10000)
    made = [0]
    fill(rng, root, 0, files, made)
    print(f"{made[0]} files under {root}")


if __name__ == "__main__":
    main()
