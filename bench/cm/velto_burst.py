#!/usr/bin/env python3
# The connection manager as the product runs it, fed a visitor's burst of chat messages:
# starts build/bin/Velto offscreen with the core stand-in's scripted visitor (one admitted
# visitor, "hello" after 3 s, then MESSAGES one-word messages each 0 ms after the last),
# samples the "--cm" window process's threads every 10 ms, and prints when the visitor's
# thread ended after its last message, when the window's main thread ended the busy run that follows
# (the first 0.3 s without a tick of its own), the difference, and the process's resident
# memory 10 to 40 s after it started.
#
#     python3 bench/cm/velto_burst.py [MESSAGES] [SECONDS]
import json, os, pathlib, subprocess, sys, tempfile, time

root = pathlib.Path(__file__).resolve().parents[2]
messages = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 45
work = pathlib.Path(tempfile.mkdtemp(prefix="velto-burst-"))
(work / "core").mkdir()
steps = [{"after_ms": 3000, "chat": "hello"}] + [{"after_ms": 0, "chat": "w%d" % i} for i in range(messages)]
visitor = {"after_ms": 1000, "id": 1, "name": "Visitor", "peer_id": "123456789", "kind": "remote", "authorized": True,
           "permissions": {"keyboard": True, "clipboard": True, "audio": False, "file": True, "restart": False,
                           "recording": False}, "steps": steps}
(work / "visitors.json").write_text(json.dumps([visitor]))
env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HARBINET_CORE_DIR=str(work / "core"),
           HARBINET_SERVICE_SOCKET=str(work / "no-service"), HARBINET_CORE_INCOMING=str(work / "visitors.json"))
with open(work / "velto.log", "w") as log:
    main = subprocess.Popen([str(root / "build/bin/Velto")], env=env, stdout=log, stderr=log)
start = time.time()
cm = None
while cm is None and time.time() - start < 20:
    try:
        for child in open(f"/proc/{main.pid}/task/{main.pid}/children").read().split():
            if b"--cm" in open(f"/proc/{child}/cmdline", "rb").read().split(b"\0"):
                cm = int(child)
    except OSError:
        pass
    time.sleep(0.05)
if cm is None:
    sys.exit("the connection manager did not start")


def ticks(path):
    fields = open(path).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


last, timeline, resident, ended = {}, {}, {}, {}
while time.time() - start < seconds:
    now = time.time() - start
    try:
        threads = os.listdir(f"/proc/{cm}/task")
        for tid in last:
            if tid not in threads and tid not in ended:
                ended[tid] = now
        for tid in threads:
            try:
                t = ticks(f"/proc/{cm}/task/{tid}/stat")
            except OSError:
                continue  # a thread that ended, as the visitor's does after its last message
            if tid in last and t > last[tid]:
                timeline.setdefault(tid, []).append(now)
            last[tid] = t
        kib = int(next(l for l in open(f"/proc/{cm}/status") if l.startswith("VmRSS")).split()[1])
        for mark in (10, 20, 30, 40):
            if now >= mark and mark not in resident:
                resident[mark] = kib
    except (OSError, StopIteration):
        print("the window process ended %.2f s in (its log: %s)" % (time.time() - start, work / "velto.log"))
        break
    time.sleep(0.01)
main.terminate()
main.wait()
# The visitor's script plays on a thread of its own, which ends after its last message: of
# the threads that ended, the one that ticked most is it.
def run_end(times, after):
    end = after
    for at in times:
        if at <= after:
            continue
        if at - end > 0.3:
            break
        end = at
    return end


if not ended:
    sys.exit("no thread of the window ended: the visitor's script did not finish")
poster = max(ended, key=lambda tid: len(timeline.get(tid, [])))
posted = ended[poster]
busy = run_end(timeline.get(str(cm), []), posted)
print("posting ended %.2f s, window busy until %.2f s: %.2f s after the last message" % (posted, busy, busy - posted))
print("resident MB at 10, 20, 30, 40 s:", ", ".join("%.1f" % (resident[m] / 1024) for m in sorted(resident)))
