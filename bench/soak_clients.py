#!/usr/bin/env python3
"""Soak clients for the running kelo_tal (bench/soak.sh starts the program).

Drives HTTP and WebSocket clients of every kind at once against the local
API, samples the program's open file descriptors, resident memory and
threads from /proc, and fails (exit 1) when the descriptors do not come back
to their level before the load, the resident size grows beyond the
allowance, or a client got a wrong answer.

Phases: warm-up (every kind of client, so that pools, caches and the
allocator's arenas exist), settle, the START sample, the load for SECONDS
with a sample every PERIOD, the clients stop, settle until the descriptors
are back down (up to SETTLE_LIMIT), the END sample.

Standard library only; the WebSocket client is the minimum of RFC 6455 a
client needs (masked frames, close handshake, pong).
"""
import argparse
import asyncio
import base64
import hashlib
import os
import random
import socket
import struct
import sys
import time

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
HOME_LINE = b"<h1>Welcome to VARLEN Stampora</h1>"
ACTIONS = ("SealGetVersion", "SealGetState")


def xml_request(action):
    return f'<request><item name="action">{action}</item></request>'.encode()


class Stats:
    def __init__(self):
        self.done = {}      # kind -> completed operations
        self.errors = {}    # kind -> wrong answers or lost connections
        self.last_error = {}

    def ok(self, kind, n=1):
        self.done[kind] = self.done.get(kind, 0) + n

    def fail(self, kind, what):
        self.errors[kind] = self.errors.get(kind, 0) + 1
        self.last_error[kind] = what


# ---- HTTP ---------------------------------------------------------------

async def read_response(reader):
    """One HTTP/1.1 response with a Content-Length: (status, headers, body)."""
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ", 2)[1])
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
    body = await reader.readexactly(int(headers.get("content-length", "0")))
    return status, headers, body


def http_request(kind, keep_alive):
    conn = "keep-alive" if keep_alive else "close"
    if kind == "get":
        return f"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: {conn}\r\n\r\n".encode()
    body = xml_request(random.choice(ACTIONS))
    return (f"POST /talctrl HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
            f"Content-Length: {len(body)}\r\nConnection: {conn}\r\n\r\n").encode() + body


def check_answer(kind, status, body):
    if status != 200:
        return f"HTTP {status}"
    if kind == "get" and HOME_LINE not in body:
        return "home page without its heading"
    if kind == "post" and b"<responsestatus>" not in body:
        return "reply without responsestatus"
    return None


async def http_keep_alive(port, stop, stats, pause, per_connection=200):
    """GET "/" and POST "/talctrl" on one connection, a new one every
    `per_connection` requests."""
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            for _ in range(per_connection):
                if stop.is_set():
                    break
                kind = random.choice(("get", "post"))
                writer.write(http_request(kind, True))
                status, _, body = await read_response(reader)
                err = check_answer(kind, status, body)
                if err:
                    stats.fail("http keep-alive", err)
                else:
                    stats.ok("http keep-alive")
                await asyncio.sleep(pause)
            writer.close()
            await writer.wait_closed()
        except (OSError, asyncio.IncompleteReadError, ValueError) as e:
            stats.fail("http keep-alive", repr(e))
            await asyncio.sleep(0.05)


async def http_new_connection(port, stop, stats, pause):
    """One request a connection, "Connection: close"; the server closes."""
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            kind = random.choice(("get", "post"))
            writer.write(http_request(kind, False))
            status, _, body = await read_response(reader)
            rest = await reader.read()  # the server's close
            err = check_answer(kind, status, body) or ("bytes after the answer" if rest else None)
            if err:
                stats.fail("http new connection", err)
            else:
                stats.ok("http new connection")
            writer.close()
            await writer.wait_closed()
        except (OSError, asyncio.IncompleteReadError, ValueError) as e:
            stats.fail("http new connection", repr(e))
        await asyncio.sleep(pause)


def reset(writer):
    """Drops the connection with a reset instead of a FIN."""
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    writer.transport.abort()


async def http_abrupt(port, stop, stats, pause):
    """Clients that go away: half a request then a reset; a POST dropped
    before its answer; a connection opened and closed without a byte."""
    while not stop.is_set():
        how = random.choice(("half request", "post then drop", "empty"))
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            if how == "half request":
                writer.write(b"POST /talctrl HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 400\r\n\r\n<request>")
                await writer.drain()
                reset(writer)
            elif how == "post then drop":
                writer.write(http_request("post", True))
                await writer.drain()
                reset(writer)
            else:
                writer.close()
            stats.ok("http abrupt")
        except OSError as e:
            stats.fail("http abrupt", repr(e))
        await asyncio.sleep(pause)


# ---- WebSocket ----------------------------------------------------------

def ws_frame(payload, opcode=0x1):
    mask = os.urandom(4)
    n = len(payload)
    if n < 126:
        head = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
    elif n < 65536:
        head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return head + mask + masked


async def ws_read(reader, writer):
    """The next data or close frame (opcode, payload); answers pings."""
    while True:
        b0, b1 = await reader.readexactly(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", await reader.readexactly(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", await reader.readexactly(8))[0]
        mask = await reader.readexactly(4) if b1 & 0x80 else None
        payload = await reader.readexactly(n)
        if mask:
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        opcode = b0 & 0x0F
        if opcode == 0x9:
            writer.write(ws_frame(payload, 0xA))
            continue
        if opcode == 0xA:
            continue
        return opcode, payload


async def ws_connect(port):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    key = base64.b64encode(os.urandom(16)).decode()
    writer.write((f"GET /websocket HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    head = (await reader.readuntil(b"\r\n\r\n")).decode("latin-1")
    accept = base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest()).decode()
    if not head.startswith("HTTP/1.1 101") or accept not in head:
        writer.close()
        raise ValueError("upgrade refused: " + head.split("\r\n", 1)[0])
    return reader, writer


async def ws_session(port, stop, stats, pause, messages=5):
    """Connect, several messages each answered in kind, close handshake."""
    while not stop.is_set():
        try:
            reader, writer = await ws_connect(port)
            for i in range(messages):
                sent = xml_request(random.choice(ACTIONS)) + f"<!-- {i} -->".encode()
                writer.write(ws_frame(sent))
                opcode, payload = await ws_read(reader, writer)
                if opcode != 0x1 or not payload:
                    stats.fail("ws session", f"answer opcode {opcode}")
                    break
            else:
                writer.write(ws_frame(struct.pack("!H", 1000), 0x8))
                opcode, _ = await ws_read(reader, writer)
                if opcode != 0x8:
                    stats.fail("ws session", f"close answered with opcode {opcode}")
                else:
                    stats.ok("ws session")
                await reader.read()  # the server closes the TCP connection
            writer.close()
            await writer.wait_closed()
        except (OSError, asyncio.IncompleteReadError, ValueError) as e:
            stats.fail("ws session", repr(e))
        await asyncio.sleep(pause)


async def ws_abrupt(port, stop, stats, pause):
    """WebSocket clients that vanish: after the upgrade, after a message
    without reading its answer, in the middle of a frame; by FIN or reset."""
    while not stop.is_set():
        how = random.choice(("after upgrade", "message unread", "mid frame"))
        try:
            reader, writer = await ws_connect(port)
            if how == "message unread":
                writer.write(ws_frame(xml_request("SealGetState")))
            elif how == "mid frame":
                writer.write(ws_frame(xml_request("SealGetVersion"))[:9])
            await writer.drain()
            if random.random() < 0.5:
                reset(writer)
            else:
                writer.close()
            stats.ok("ws abrupt")
        except (OSError, asyncio.IncompleteReadError, ValueError) as e:
            stats.fail("ws abrupt", repr(e))
        await asyncio.sleep(pause)


# Kind, how many at once, pause after each operation (s). The pauses keep
# the new connections near 420 a second: a connection that ended without a
# WebSocket close handshake keeps its descriptor until the program's 15 s
# session deadline, and at full speed the clients would reach the
# descriptor limit (see README.md).
CLIENTS = (
    (http_keep_alive, 4, 0.002),
    (http_new_connection, 2, 0.01),
    (http_abrupt, 1, 0.02),
    (ws_session, 2, 0.01),
    (ws_abrupt, 1, 0.02),
)


async def run_clients(port, seconds, stats):
    stop = asyncio.Event()
    tasks = [asyncio.create_task(kind(port, stop, stats, pause)) for kind, n, pause in CLIENTS for _ in range(n)]
    await asyncio.sleep(seconds)
    stop.set()
    await asyncio.wait(tasks, timeout=30)
    for t in tasks:
        t.cancel()


# ---- sampling -----------------------------------------------------------

def sample(pid, label, started):
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    status = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            status[k] = v.strip()
    return {"label": label, "t": time.monotonic() - started, "fds": fds,
            "rss": int(status["VmRSS"].split()[0]), "threads": int(status["Threads"])}


async def settle(pid, level, limit):
    """Waits until the descriptors are at most `level` or `limit` seconds
    pass; then two seconds more for the last frees."""
    end = time.monotonic() + limit
    while time.monotonic() < end and len(os.listdir(f"/proc/{pid}/fd")) > level:
        await asyncio.sleep(0.5)
    await asyncio.sleep(2)


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--warmup", type=float, default=45)
    ap.add_argument("--period", type=float, default=0, help="sample period (default seconds/10, at least 5)")
    ap.add_argument("--settle-limit", type=float, default=60)
    ap.add_argument("--rss-allowance-kib", type=int, default=8192)
    ap.add_argument("--rss-allowance-percent", type=float, default=10)
    args = ap.parse_args()
    pid, port = args.pid, args.port
    period = args.period or max(5.0, args.seconds / 10)
    started = time.monotonic()
    samples = [sample(pid, "before warm-up", started)]

    warm = Stats()
    await run_clients(port, args.warmup, warm)
    await settle(pid, samples[0]["fds"], args.settle_limit)
    start = sample(pid, "START", started)
    samples.append(start)

    stats = Stats()
    load = asyncio.create_task(run_clients(port, args.seconds, stats))
    next_at = time.monotonic() + period
    peak = start
    while not load.done():
        await asyncio.wait([load], timeout=max(0.0, min(1.0, next_at - time.monotonic())))
        if load.done():
            break
        now = sample(pid, "under load", started)
        if now["fds"] > peak["fds"]:
            peak = now
        if time.monotonic() >= next_at:
            samples.append(now)
            next_at += period
    await settle(pid, start["fds"], args.settle_limit)
    end = sample(pid, "END", started)
    samples.append(end)

    print(f"{'when':<16}{'t s':>8}{'fds':>6}{'VmRSS KiB':>12}{'threads':>9}")
    for s in samples:
        print(f"{s['label']:<16}{s['t']:>8.0f}{s['fds']:>6}{s['rss']:>12}{s['threads']:>9}")
    print()
    for kind in sorted(set(stats.done) | set(stats.errors)):
        print(f"  {kind}: {stats.done.get(kind, 0)} done, {stats.errors.get(kind, 0)} errors"
              + (f" (last: {stats.last_error[kind]})" if kind in stats.last_error else ""))
    total = sum(stats.done.values())
    print(f"  most descriptors under load: {peak['fds']} at {peak['t']:.0f} s")
    print(f"  {total} operations in {args.seconds:.0f} s ({total / args.seconds:.0f}/s); "
          f"warm-up {sum(warm.done.values())} operations, {sum(warm.errors.values())} errors")

    allowance = max(args.rss_allowance_kib, start["rss"] * args.rss_allowance_percent / 100)
    failures = []
    if end["fds"] > start["fds"]:
        failures.append(f"descriptors {start['fds']} -> {end['fds']}")
    if end["rss"] > start["rss"] + allowance:
        failures.append(f"resident size {start['rss']} -> {end['rss']} KiB, allowance +{allowance:.0f} KiB")
    if end["threads"] > start["threads"]:
        failures.append(f"threads {start['threads']} -> {end['threads']}")
    if stats.errors:
        failures.append(f"{sum(stats.errors.values())} client errors")
    print(f"  fds {start['fds']} -> {end['fds']}; VmRSS {start['rss']} -> {end['rss']} KiB "
          f"({end['rss'] - start['rss']:+d} KiB, allowance +{allowance:.0f} KiB); "
          f"threads {start['threads']} -> {end['threads']}")
    print("soak: " + ("FAILED: " + "; ".join(failures) if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
