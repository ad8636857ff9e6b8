"""A WebSocket flood from another host against one program, and the
application on loopback meanwhile: CONNECTIONS WebSocket connections from
SOURCE (an address of this machine other than loopback, as another host of
the LAN) each send messages of 1,000 KiB as fast as they are answered, for
SECONDS; meanwhile a loopback client asks "SealGetState" on a new connection
every 0.2 s. Prints the messages answered and the application's longest
and median answer times.

    python3 ws_flood.py PORT SOURCE [CONNECTIONS] [SECONDS]

Run it where SOURCE is an address of the loopback: bench/run.sh runs the
program and this flood in a network of their own (unshare -n) whose
loopback carries it.
"""
import base64
import os
import selectors
import socket
import statistics
import sys
import threading
import time

port, source = int(sys.argv[1]), sys.argv[2]
connections = int(sys.argv[3]) if len(sys.argv) > 3 else 64
seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 15

body = b'<request><item name="action">SealGetVersion</item></request>'
body += b" " * (1000 * 1024 - len(body))
mask = b"\x11\x22\x33\x44"
masked = bytes(b ^ mask[i % 4] for i, b in enumerate(body))
frame = bytes([0x81, 0xFF]) + len(body).to_bytes(8, "big") + mask + masked


def upgrade(sock):
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(f"GET /websocket HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head:
        piece = sock.recv(4096)
        if not piece:
            return False
        head += piece
    return head.startswith(b"HTTP/1.1 101")


answered = 0
stop = time.monotonic() + seconds


def flood():
    global answered
    sel = selectors.DefaultSelector()
    state = {}
    for _ in range(connections):
        s = socket.socket()
        s.bind((source, 0))
        try:
            s.connect(("127.0.0.1", port))
            if not upgrade(s):
                s.close()
                continue
        except OSError:
            s.close()
            continue
        s.setblocking(False)
        state[s] = [0, 0]  # bytes of the frame sent, bytes of answers unread
        sel.register(s, selectors.EVENT_WRITE)
    while time.monotonic() < stop and state:
        for key, events in sel.select(0.2):
            s = key.fileobj
            st = state[s]
            try:
                if events & selectors.EVENT_WRITE:
                    st[0] += s.send(frame[st[0]:])
                    if st[0] == len(frame):
                        sel.modify(s, selectors.EVENT_READ)
                else:
                    data = s.recv(65536)
                    if not data:
                        raise OSError("closed")
                    # One small answer a message: a frame header and a short body.
                    if len(data) >= 2:
                        answered += 1
                        st[0] = 0
                        sel.modify(s, selectors.EVENT_WRITE)
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                sel.unregister(s)
                s.close()
                del state[s]
    for s in state:
        s.close()


times = []


def application():
    request = b'<request><item name="action">SealGetState</item></request>'
    while time.monotonic() < stop:
        began = time.monotonic()
        try:
            c = socket.create_connection(("127.0.0.1", port), 30)
            c.sendall(b"POST /talctrl HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                      + f"Content-Length: {len(request)}\r\nConnection: close\r\n\r\n".encode() + request)
            got = b""
            while b"</response>" not in got:
                piece = c.recv(65536)
                if not piece:
                    break
                got += piece
            c.close()
            times.append(time.monotonic() - began if b"</response>" in got else float("inf"))
        except OSError:
            times.append(float("inf"))
        time.sleep(0.2)


threads = [threading.Thread(target=flood), threading.Thread(target=application)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(f"{answered} messages answered in {seconds:.0f} s | application: {len(times)} answers, "
      f"longest {max(times):.2f} s, median {statistics.median(times):.3f} s")
