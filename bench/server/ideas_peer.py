#!/usr/bin/env python3
"""Stockfish alone on the searches an idea report made: reads the idea (as GET /api/ideas answers it)
on stdin, starts the engine given, runs the same UCI searches at the same depth and prints the seconds
they took, the engine's start included."""
import subprocess
import sys
import time
import json


def main():
    engine, depth = sys.argv[1], int(sys.argv[2])
    idea = json.load(sys.stdin)
    report = idea["report"]
    searches = [(idea["fen"], 3, [])]
    if report["move"]["rank"] is None:
        searches.append((idea["fen"], 1, [idea["moveUci"]]))
    replies = [r["uci"] for r in report["reference"]["replies"][:5]]
    if replies:
        searches.append((report["fenAfter"], len(replies), replies))

    start = time.monotonic()
    sf = subprocess.Popen([engine], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def send(line):
        sf.stdin.write(line + "\n")
        sf.stdin.flush()

    def wait_for(prefix):
        for line in sf.stdout:
            if line.startswith(prefix):
                return
        raise SystemExit("the engine ended before " + prefix)

    send("uci")
    wait_for("uciok")
    for fen, multipv, moves in searches:
        send("setoption name MultiPV value %d" % multipv)
        send("isready")
        wait_for("readyok")
        send("position fen " + fen)
        send("go depth %d" % depth + (" searchmoves " + " ".join(moves) if moves else ""))
        wait_for("bestmove")
    elapsed = time.monotonic() - start
    send("quit")
    sf.wait(timeout=10)
    print("%.2f" % elapsed)


if __name__ == "__main__":
    main()
