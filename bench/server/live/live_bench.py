#!/usr/bin/env python3
"""Live boards under load, in one asyncio process: a broadcast feed and the viewers of its games.

Usage: live_bench.py SERVER_BIN CORPUS_PGN WORK_DIR [SECONDS]

Starts a cloud server on a new cluster in WORK_DIR following one round served here (GAMES games of the
corpus, each growing as the round goes on: MOVES_PER_SECOND moves a second in all), then measures:
  - feed reads a minute with 1 viewer and with VIEWERS_PER_GAME x GAMES viewers (target 60 at any count);
  - the first board of VIEWERS viewers who join within one second (p50, p99; target p99 <= 1 s);
  - move to viewer: from the moment the feed serves a move until a viewer has it (p50, p99; targets
    0.6 s and 1.3 s), and fan-out: from the first to the last viewer of the same move (p99; 50 ms);
  - the server's CPU (the server and its PostgreSQL cluster) per viewer-minute;
and the peer, in the same run: the same viewers polling the board every 5 s instead.
"""
import asyncio
import json
import os
import re
import resource
import secrets
import signal
import socket
import subprocess
import sys
import time

server_bin, corpus, work = sys.argv[1], sys.argv[2], sys.argv[3]
SECONDS = int(sys.argv[4]) if len(sys.argv) > 4 else 30
GAMES = int(os.environ.get("GAMES", "50"))
VIEWERS_PER_GAME = int(os.environ.get("VIEWERS_PER_GAME", "10"))
MOVES_PER_SECOND = float(os.environ.get("MOVES_PER_SECOND", "5"))
POLL_SECONDS = 5.0
VIEWERS = GAMES * VIEWERS_PER_GAME


def main_line(movetext):
    """The SAN moves of a game's main line: comments, variations, numbers, NAGs and the result dropped."""
    text = re.sub(r"\{[^}]*\}", " ", movetext)
    while "(" in text:
        text = re.sub(r"\([^()]*\)", " ", text)
    moves = []
    for token in text.split():
        token = re.sub(r"^\d+\.+", "", token)
        if not token or token.startswith("$") or token in ("1-0", "0-1", "1/2-1/2", "*"):
            continue
        moves.append(token.rstrip("!?"))
    return moves


def read_corpus(path, count):
    games = []
    for block in open(path, encoding="utf-8").read().split("\n\n[")[: count]:
        block = block if block.startswith("[") else "[" + block
        headers, _, movetext = block.partition("\n\n")
        tags = [line for line in headers.splitlines() if line.startswith("[") and not line.startswith("[Result")]
        games.append({"tags": tags, "moves": main_line(movetext), "shown": 0})
    return games


class Round:
    """The feed: every game with the moves revealed so far; an ETag that changes with each move."""

    def __init__(self, games):
        self.games = games
        self.version = 0
        self.revealed = {}  # (game, ply) -> when the move was played, in the file from then on (perf_counter)
        self.reads = []  # perf_counter of every request
        self.text = self.render()

    def render(self):
        out = []
        for g in self.games:
            moves = g["moves"][: g["shown"]]
            body = " ".join((f"{i // 2 + 1}. " if i % 2 == 0 else "") + m for i, m in enumerate(moves))
            out.append("\n".join(g["tags"]) + '\n[Result "*"]\n\n' + body + " *\n")
        return "\n".join(out)

    def play(self, index):
        g = self.games[index]
        if g["shown"] >= len(g["moves"]):
            return False
        g["shown"] += 1
        self.version += 1
        self.text = self.render()
        self.revealed[(index, g["shown"])] = time.perf_counter()
        return True

    async def serve(self, reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                self.reads.append(time.perf_counter())
                etag = f'"{self.version}"'
                if f"If-None-Match: {etag}".lower().encode() in head.lower():
                    writer.write(f"HTTP/1.1 304 Not Modified\r\nETag: {etag}\r\nContent-Length: 0\r\n\r\n".encode())
                else:
                    body = self.text.encode()
                    writer.write(f"HTTP/1.1 200 OK\r\nETag: {etag}\r\nContent-Type: application/x-chess-pgn\r\n"
                                 f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            writer.close()


def tree_cpu(pid):
    """CPU seconds (user + system) of a process and every process below it."""
    ticks = os.sysconf("SC_CLK_TCK")
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = open(f"/proc/{entry}/stat").read().rsplit(")", 1)[1].split()
                parents[int(entry)] = (int(stat[1]), int(stat[11]) + int(stat[12]))
            except (OSError, IndexError):
                pass
    total, family = 0, {pid}
    changed = True
    while changed:
        changed = False
        for p, (ppid, _) in parents.items():
            if ppid in family and p not in family:
                family.add(p)
                changed = True
    for p in family:
        total += parents.get(p, (0, 0))[1]
    return total / ticks


async def request(port, method, path, body=None, token=None):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    data = json.dumps(body).encode() if body is not None else b""
    auth = f"Authorization: Bearer {token}\r\n" if token else ""
    writer.write(f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n{auth}Content-Type: application/json\r\n"
                 f"Content-Length: {len(data)}\r\nConnection: close\r\n\r\n".encode() + data)
    raw = await reader.read()
    writer.close()
    head, _, payload = raw.partition(b"\r\n\r\n")
    return int(head.split()[1]), payload


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


class Viewer:
    def __init__(self, game):
        self.game = game
        self.seen = 0
        self.first_board = None
        self.joined = None
        self.received = {}  # ply -> perf_counter

    def take(self, data, now):
        # The main line counted in the text, not parsed: in one event loop a viewer's parse would delay
        # the next viewer's frame and count as the server's fan-out.
        plies = data.count(b'"isMainLine":true')
        if self.first_board is None:
            self.first_board = now
        for ply in range(self.seen + 1, plies + 1):
            self.received[ply] = now
        self.seen = max(self.seen, plies)


async def stream(port, token, viewer):
    viewer.joined = time.perf_counter()
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(f"GET /api/directe/board-stream/pgn/bench/{viewer.game}?token={token} HTTP/1.1\r\n"
                 "Host: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n".encode())
    event, data = None, []
    try:
        while line := await reader.readline():
            if line.startswith(b"event:"):
                event = line[6:].strip()
            elif line.startswith(b"data:"):
                data.append(line[5:])
            elif line in (b"\n", b"\r\n"):
                if event == b"board" and data:
                    viewer.take(b"".join(data), time.perf_counter())  # the whole frame is in
                event, data = None, []
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


async def poll(port, token, viewer, offset):
    await asyncio.sleep(offset)
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    path = f"/api/directe/board/pgn/bench/{viewer.game}"
    try:
        while True:
            writer.write(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {token}\r\n\r\n".encode())
            head = await reader.readuntil(b"\r\n\r\n")
            length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
            body = await reader.readexactly(length)
            viewer.take(body, time.perf_counter())
            await asyncio.sleep(POLL_SECONDS)
    except (ConnectionError, asyncio.CancelledError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


async def moves(round_, seconds):
    """Plays MOVES_PER_SECOND moves a second, one game after the other."""
    end = time.perf_counter() + seconds
    index = 0
    while time.perf_counter() < end:
        for _ in range(len(round_.games)):
            index = (index + 1) % len(round_.games)
            if round_.play(index):
                break
        await asyncio.sleep(1 / MOVES_PER_SECOND)


def latencies(round_, viewers, since):
    to_viewer, fan_out = [], []
    for (game, ply), served in round_.revealed.items():
        if served < since:
            continue
        got = [v.received[ply] for v in viewers if v.game == game and ply in v.received]
        to_viewer += [t - served for t in got]
        if len(got) > 1:
            fan_out.append(max(got) - min(got))
    return to_viewer, fan_out


async def measure(label, port, token, round_, server_pid, viewers, start_viewers):
    """Runs the viewers while moves are played; figures over SECONDS after they have joined."""
    tasks = await start_viewers()
    await asyncio.sleep(2)
    since, cpu0, reads0 = time.perf_counter(), tree_cpu(server_pid), len(round_.reads)
    player = asyncio.ensure_future(moves(round_, SECONDS))
    await player
    await asyncio.sleep(1.5)  # the last moves reach the viewers
    elapsed = time.perf_counter() - since
    cpu = tree_cpu(server_pid) - cpu0
    reads = (len(round_.reads) - reads0) * 60 / elapsed
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    to_viewer, fan_out = latencies(round_, viewers, since)
    return {"label": label, "reads": reads, "cpu_ms_per_viewer_minute": 1000 * cpu / (max(1, len(viewers)) * elapsed / 60),
            "p50": percentile(to_viewer, 50), "p99": percentile(to_viewer, 99), "fan_out_p99": percentile(fan_out, 99),
            "samples": len(to_viewer)}


async def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    round_ = Round(read_corpus(corpus, GAMES))
    for i in range(len(round_.games)):  # every game under way before anyone watches
        round_.play(i)
    feed = await asyncio.start_server(round_.serve, "127.0.0.1", 0)
    feed_port = feed.sockets[0].getsockname()[1]
    pg = socket.socket()
    pg.bind(("127.0.0.1", 0))
    pg_port = pg.getsockname()[1]
    pg.close()
    server = subprocess.Popen(
        [server_bin, "--mode", "cloud", "--api-port", "0", "--data-dir", f"{work}/pg", "--pg-port", str(pg_port),
         "--broadcast-feed", f"bench=http://127.0.0.1:{feed_port}/round.pgn", "--broadcast-poll-ms", "1000",
         "--heartbeat", "25"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(f"{work}/server.err", "w"), text=True)
    port = None
    for line in server.stdout:
        if line.startswith("VESKLAR_READY"):
            port = int(line.split()[1])
            break
    if port is None:
        sys.exit("server did not start: " + open(f"{work}/server.err").read())
    try:
        email = f"bench-{secrets.token_hex(4)}@example.com"
        await request(port, "POST", "/api/auth/register", {"name": "Bench", "email": email, "password": "bench password"})
        status, body = await request(port, "POST", "/api/auth/login", {"login": email, "password": "bench password"})
        token = json.loads(body)["token"]
        while (await request(port, "GET", "/api/directe/board/pgn/bench/0", token=token))[0] != 200:
            await asyncio.sleep(0.2)

        one = [Viewer(0)]
        alone = await measure("1 viewer (stream)", port, token, round_, server.pid, one,
                              lambda: asyncio.sleep(0, [asyncio.ensure_future(stream(port, token, one[0]))]))

        viewers = [Viewer(i % GAMES) for i in range(VIEWERS)]

        async def join_all():
            tasks = []
            for v in viewers:  # all within one second
                tasks.append(asyncio.ensure_future(stream(port, token, v)))
                await asyncio.sleep(1 / VIEWERS)
            return tasks

        # PERF_DATA=<file>: the server's threads sampled (perf record -g) while the viewers stream.
        profiler = None
        if os.environ.get("PERF_DATA"):
            profiler = subprocess.Popen(["perf", "record", "-g", "-F", "499", "-p", str(server.pid), "-o",
                                         os.environ["PERF_DATA"]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        streamed = await measure(f"{VIEWERS} viewers (stream)", port, token, round_, server.pid, viewers, join_all)
        if profiler:
            profiler.send_signal(signal.SIGINT)
            profiler.wait()
        firsts = [v.first_board - v.joined for v in viewers if v.first_board]

        pollers = [Viewer(i % GAMES) for i in range(VIEWERS)]

        async def start_pollers():
            return [asyncio.ensure_future(poll(port, token, v, POLL_SECONDS * i / VIEWERS)) for i, v in enumerate(pollers)]

        polled = await measure(f"{VIEWERS} viewers (polling every 5 s)", port, token, round_, server.pid, pollers,
                               start_pollers)
    finally:
        server.stdin.write("shutdown\n")
        server.stdin.flush()
        # Waited for off the loop: the feed served here must keep answering a read in flight.
        await asyncio.get_running_loop().run_in_executor(None, lambda: server.wait(timeout=60))
        feed.close()

    print(f"{'':34} {'reads/min':>9} {'p50 s':>7} {'p99 s':>7} {'fan-out p99 ms':>15} {'CPU ms/viewer-min':>18}")
    for r in (alone, streamed, polled):
        print(f"{r['label']:34} {r['reads']:9.0f} {r['p50']:7.3f} {r['p99']:7.3f} {1000 * r['fan_out_p99']:15.1f} "
              f"{r['cpu_ms_per_viewer_minute']:18.2f}")
    print(f"first board after {VIEWERS} joins in a second: p50 {percentile(firsts, 50):.3f} s, "
          f"p99 {percentile(firsts, 99):.3f} s ({len(firsts)} of {VIEWERS} got one)")
    ratio = streamed["cpu_ms_per_viewer_minute"] / max(1e-9, polled["cpu_ms_per_viewer_minute"])
    print(f"streaming costs {ratio:.2f} of polling's CPU per viewer-minute (target at most 0.33; at most 2 ms)")
    print("targets: p50 <= 0.6 s, p99 <= 1.3 s, fan-out p99 <= 50 ms, 60 reads a minute at any count, "
          "first board p99 <= 1 s")


asyncio.run(main())
