"""Picture replies of one program, one after the other: the program's minor
page faults and CPU time (user + system, from /proc/PID/stat) for each reply
of about 25 MiB ("SealGetImageInfo" of two 9,800 KiB files), and its
resident size idle and 3 s after the last reply. The program is started as
on a desk (a copy in a folder of its own, a vqx.ini with a free port, HOME
there, Qt offscreen) and stopped after.

    python3 picture_replies.py KELO_TAL [REPLIES]

Prints one line: the first reply's faults and CPU, the medians of the later
ones, and the resident size idle and after (KiB).
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def post(port, body):
    c = socket.create_connection(("127.0.0.1", port))
    c.sendall(f"POST /talctrl HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
              f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n".encode() + body.encode())
    got = bytearray()
    while True:
        piece = c.recv(1 << 20)
        if not piece:
            break
        got += piece
    c.close()
    return got


def main():
    program, replies = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 20
    work = tempfile.mkdtemp(prefix="kelo_pictures.")
    for sub in ("app", "home", "pictures"):
        os.makedirs(os.path.join(work, sub))
    shutil.copy(program, os.path.join(work, "app", "kelo_tal"))
    port = free_port()
    with open(os.path.join(work, "app", "vqx.ini"), "w") as ini:
        ini.write(f"[KeloSeal]\nPort={port}\n")
    for name in ("a.jpg", "b.jpg"):
        with open(os.path.join(work, "pictures", name), "wb") as f:
            f.write(b"p" * (9800 * 1024))
    prog = subprocess.Popen([os.path.join(work, "app", "kelo_tal")],
                            env=dict(os.environ, HOME=os.path.join(work, "home"), QT_QPA_PLATFORM="offscreen"),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def faults_cpu():
        fields = open(f"/proc/{prog.pid}/stat").read().rsplit(")", 1)[1].split()
        return int(fields[7]), (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def rss_kib():
        for line in open(f"/proc/{prog.pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        return 0

    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), 0.2).close()
                break
            except OSError:
                time.sleep(0.1)
        time.sleep(2)
        post(port, '<request><item name="action">SealGetVersion</item></request>')
        idle = rss_kib()
        request = ('<request><item name="action">SealGetImageInfo</item>'
                   '<item name="FileName">a.jpg;b.jpg</item>'
                   f'<item name="Path">{work}/pictures</item></request>')
        faults, cpu = [], []
        for _ in range(replies):
            f0, c0 = faults_cpu()
            reply = post(port, request)
            f1, c1 = faults_cpu()
            if len(reply) < 25 * 1024 * 1024:
                sys.exit(f"picture_replies: a short reply: {bytes(reply[:300])!r}")
            faults.append(f1 - f0)
            cpu.append(c1 - c0)
        time.sleep(3)
        after = rss_kib()
    finally:
        prog.terminate()
        prog.wait()
        shutil.rmtree(work)
    later_faults, later_cpu = sorted(faults[1:]), sorted(cpu[1:])
    print(f"first reply {faults[0]} faults {cpu[0] * 1000:.0f} ms | later replies (median) "
          f"{later_faults[len(later_faults) // 2]} faults {later_cpu[len(later_cpu) // 2] * 1000:.0f} ms | "
          f"all {replies}: {sum(faults)} faults {sum(cpu) * 1000:.0f} ms | resident idle {idle} KiB, "
          f"after {after} KiB (+{(after - idle) / 1024:.1f} MiB)")


if __name__ == "__main__":
    main()
