#!/usr/bin/env python3
"""End-to-end test: a real Chromium drives quorvix-print-host over native messaging.

The driver starts Debian's Chromium headless with a fresh profile and the test
extension (tests/e2e/extension), registers the host for that extension in the
profile's NativeMessagingHosts folder and drives the extension's service worker
through the DevTools protocol over --remote-debugging-pipe. Inside the worker,
one connectNative port carries a whole session (hello, list_printers, submit of
a real PNG label, the same submit again, get_job, a request with a bad request
id), then the port is disconnected and the host must have exited by itself with
status 0. Then one sendNativeMessage "hello", and a host registered under a
second name that does not allow the extension, which the browser must refuse.

Every answer is compared with what the host gives for the same request when it
is spoken to directly through its framing, and the state folder in the
temporary home and the private CUPS scheduler (CUPS_SERVER) are checked.

The manifest points the browser at the exit observer (exit_observer.cpp), which
runs the real host binary on the browser's own pipes and records how it ended:
the host is not the browser's child, so its exit status cannot be read
otherwise.

Python 3 standard library only. Exit status 0 when every check passed, 1 when
one failed or the browser could not be driven.
"""

import argparse
import base64
import fcntl
import hashlib
import json
import os
import platform
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HOST_NAME = "com.quorvix.print"
FORBIDDEN_HOST_NAME = "com.quorvix.print_forbidden"
# An origin that is not the test extension's: the forbidden host allows only it.
OTHER_ORIGIN = "chrome-extension://" + "a" * 32 + "/"
BROWSER_CANDIDATES = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"]
BROWSER_FLAGS = [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
]
SERVICE_WORKER_WAIT_S = 30
# The browser kills a host that has not exited about 2 s after the disconnect
# (here: the exit observer, whose record of the host's end is then missing);
# a host that ends by itself on end of input is gone before that.
EXIT_AFTER_DISCONNECT_LIMIT_MS = 2000
EXIT_RECORD_WAIT_S = 4
LABEL_WIDTH, LABEL_HEIGHT = 200, 100


class DriverError(Exception):
    """The browser or the host could not be driven at all."""


class Checks:
    def __init__(self):
        self.results = []

    def check(self, name, ok, detail=""):
        self.results.append((name, bool(ok), detail))
        mark = "PASS" if ok else "FAIL"
        print(f"[{mark}] {name}" + (f": {detail}" if detail and not ok else ""), flush=True)
        return bool(ok)

    def equal(self, name, actual, expected):
        ok = strict_equal(actual, expected)
        detail = "" if ok else f"got {compact(actual)}, expected {compact(expected)}"
        return self.check(name, ok, detail)

    def failed(self):
        return [r for r in self.results if not r[1]]


def compact(value, limit=600):
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    return text if len(text) <= limit else text[:limit] + "..."


def strict_equal(a, b):
    """Deep equality that keeps booleans apart from numbers (True != 1)."""
    if isinstance(a, bool) or isinstance(b, bool):
        return isinstance(a, bool) and isinstance(b, bool) and a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return a == b
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(strict_equal(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(strict_equal(x, y) for x, y in zip(a, b))
    return a == b


def ordered_json(text):
    """Parses JSON keeping the order of object members (lists of pairs kept as dicts in order)."""
    return json.loads(text, object_pairs_hook=lambda pairs: dict(pairs))


def wall_ms():
    return time.time_ns() // 1_000_000


# ---------------------------------------------------------------- extension


def extension_id(key_b64):
    """The id Chromium gives an extension with this "key": the first 32 hex
    digits of SHA-256 over the DER key, each digit 0-f mapped to a-p."""
    der = base64.b64decode(key_b64, validate=True)
    if not der or der[0] != 0x30:
        raise DriverError("the extension key is not a DER SubjectPublicKeyInfo")
    digest = hashlib.sha256(der).hexdigest()[:32]
    return "".join(chr(ord("a") + int(d, 16)) for d in digest)


# ---------------------------------------------------------------- label


def png_chunk(tag, data):
    body = tag + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def make_label_png(width, height):
    """An 8-bit gray PNG: a horizontal gradient with a black frame."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        for x in range(width):
            frame = x < 4 or y < 4 or x >= width - 4 or y >= height - 4
            rows.append(0 if frame else 64 + (x * 160) // width)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) +
            png_chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + png_chunk(b"IEND", b""))


def fingerprint(png, printer, media, dpi, copies):
    data = png + printer.encode() + (media.encode() if media is not None else b"")
    return hashlib.sha256(data + struct.pack("<I", dpi) + struct.pack("<H", copies)).hexdigest()


# ---------------------------------------------------------------- direct framing


def read_exact(fd, n, deadline):
    data = b""
    while len(data) < n:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise DriverError("the host gave no answer in time (direct framing)")
        chunk = os.read(fd, n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def direct_session(host, env, requests, timeout=60):
    """Runs the host once and speaks its framing directly: each request is
    written only after the previous answer was read, then standard input is
    closed. Gives (answers parsed in wire order, raw bodies, exit status,
    standard error, round-trip times in ms)."""
    proc = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, cwd=os.path.dirname(host))
    deadline = time.monotonic() + timeout
    bodies, rtts, trailing = [], [], b""
    try:
        for r in requests:
            body = json.dumps(r, separators=(",", ":")).encode()
            t0 = time.perf_counter()
            proc.stdin.write(struct.pack("=I", len(body)) + body)
            proc.stdin.flush()
            head = read_exact(proc.stdout.fileno(), 4, deadline)
            if len(head) < 4:
                trailing = head
                break
            (n,) = struct.unpack("=I", head)
            answer = read_exact(proc.stdout.fileno(), n, deadline)
            rtts.append((time.perf_counter() - t0) * 1000)
            if len(answer) < n:
                trailing = head + answer
                break
            bodies.append(answer.decode())
        proc.stdin.close()
        trailing += proc.stdout.read()
        err = proc.stderr.read().decode(errors="replace")
        rc = proc.wait(timeout=max(1, deadline - time.monotonic()))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if trailing:
        err += f"\n(bytes after the answers: {len(trailing)})"
    return [ordered_json(b) for b in bodies], bodies, rc, err, rtts


# ---------------------------------------------------------------- browser


class DevToolsPipe:
    """The DevTools protocol over --remote-debugging-pipe: NUL-terminated JSON
    messages; the browser reads commands from its fd 3 and writes on fd 4."""

    def __init__(self, command_fd, reply_fd, browser_pid):
        self.command_fd = command_fd
        self.reply_fd = reply_fd
        self.browser_pid = browser_pid
        self.buffer = b""
        self.next_id = 0

    def _browser_alive(self):
        return not browser_ended(self.browser_pid)

    def call(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.command_fd, data):]
        deadline = time.monotonic() + timeout
        while True:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                reply = json.loads(raw)
                if reply.get("id") == self.next_id:
                    if "error" in reply:
                        raise DriverError(f"{method}: {reply['error'].get('message')}")
                    return reply.get("result", {})
            left = deadline - time.monotonic()
            if left <= 0:
                raise DriverError(f"{method}: no reply from the browser within {timeout} s")
            ready, _, _ = select.select([self.reply_fd], [], [], min(left, 0.5))
            if ready:
                chunk = os.read(self.reply_fd, 1 << 20)
                if not chunk:
                    raise DriverError(f"{method}: the browser closed the DevTools pipe")
                self.buffer += chunk
            elif not self._browser_alive():
                raise DriverError(f"{method}: the browser has exited")


def find_browser():
    for path in BROWSER_CANDIDATES:
        if os.access(path, os.X_OK):
            return path
    return None


def high_fd(fd):
    """A close-on-exec copy of fd at 10 or above, so that dup2 onto 3 and 4 in
    the child never meets the same number."""
    copy = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return copy


def start_browser(browser, profile, extension, env, log_path):
    command_r, command_w = (high_fd(fd) for fd in os.pipe())
    reply_r, reply_w = (high_fd(fd) for fd in os.pipe())
    log_fd = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o644)
    argv = [browser, *BROWSER_FLAGS, f"--user-data-dir={profile}",
            f"--load-extension={extension}", f"--disable-extensions-except={extension}",
            "--remote-debugging-pipe", "--enable-logging=stderr", "about:blank"]
    try:
        pid = os.posix_spawn(browser, argv, env, file_actions=[
            (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
            (os.POSIX_SPAWN_DUP2, log_fd, 1),
            (os.POSIX_SPAWN_DUP2, log_fd, 2),
            (os.POSIX_SPAWN_DUP2, command_r, 3),
            (os.POSIX_SPAWN_DUP2, reply_w, 4),
        ], setpgroup=0)
    finally:
        for fd in (command_r, reply_w, log_fd):
            os.close(fd)
    return pid, DevToolsPipe(command_w, reply_r, pid)


def browser_ended(pid):
    """Whether the browser has ended, without reaping it: while its zombie
    stays, its process group id cannot be taken by anyone else."""
    try:
        info = os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
    except ChildProcessError:
        return True
    return info is not None


def stop_browser(pid, pipe):
    if pid <= 0:
        return
    if pipe is not None:
        try:
            pipe.call("Browser.close", timeout=5)
        except (DriverError, OSError):
            pass
    for sig, wait_s in ((None, 10), (signal.SIGTERM, 5), (signal.SIGKILL, 5)):
        if sig is not None:
            try:
                os.killpg(pid, sig)  # the browser leads its own process group
            except ProcessLookupError:
                break
        deadline = time.monotonic() + wait_s
        while not browser_ended(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if browser_ended(pid):
            break
    # Helpers of the browser (renderers, zygotes) still left in its group,
    # then the browser itself is reaped.
    try:
        os.killpg(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        os.waitpid(pid, 0)
    except ChildProcessError:
        pass


def log_tail(path, lines=40):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return "(no browser log)"


def wait_for_service_worker(pipe, ext_id, browser_pid):
    deadline = time.monotonic() + SERVICE_WORKER_WAIT_S
    prefix = f"chrome-extension://{ext_id}/"
    seen = []
    while time.monotonic() < deadline:
        targets = pipe.call("Target.getTargets").get("targetInfos", [])
        for t in targets:
            if t.get("type") == "service_worker" and t.get("url", "").startswith(prefix):
                return t
        seen = [(t.get("type"), t.get("url")) for t in targets]
        time.sleep(0.1)
    raise DriverError(f"the extension's service worker ({prefix}) did not appear within "
                      f"{SERVICE_WORKER_WAIT_S} s; targets: {seen}")


class Worker:
    def __init__(self, pipe, session):
        self.pipe = pipe
        self.session = session

    def evaluate(self, expression, timeout=60):
        reply = self.pipe.call("Runtime.evaluate", {
            "expression": expression, "awaitPromise": True, "returnByValue": True,
        }, session=self.session, timeout=timeout)
        if "exceptionDetails" in reply:
            details = reply["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise DriverError(f"the service worker threw: {text}")
        return reply.get("result", {}).get("value")

    def call(self, function, *args, timeout=180):
        return self.evaluate(f"{function}(" + ",".join(json.dumps(a) for a in args) + ")",
                             timeout=timeout)


# ---------------------------------------------------------------- exit records


def read_json_file(path):
    try:
        with open(path, encoding="utf-8") as f:
            return ordered_json(f.read())
    except (OSError, ValueError):
        return None


def started_hosts(record_dir):
    records = []
    for name in os.listdir(record_dir):
        if name.endswith(".started"):
            rec = read_json_file(os.path.join(record_dir, name))
            if rec is not None:
                records.append(rec)
    return sorted(records, key=lambda r: (r["start_ms"], r["pid"]))


def wait_exit_record(record_dir, pid, seconds):
    path = os.path.join(record_dir, f"{pid}.exit")
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        rec = read_json_file(path)
        if rec is not None:
            return rec
        time.sleep(0.02)
    return None


def kill_leftover_hosts(record_dir, host):
    """Hosts this test started that are still running (their observer was killed)."""
    for rec in started_hosts(record_dir):
        pid = rec["pid"]
        if os.path.exists(os.path.join(record_dir, f"{pid}.exit")):
            continue
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(host):
                os.kill(pid, signal.SIGKILL)
                print(f"note: killed host pid {pid} that was still running", flush=True)
        except OSError:
            pass


# ---------------------------------------------------------------- CUPS


def run_tool(argv, env):
    proc = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=30)
    return proc.returncode, proc.stdout, proc.stderr


# ---------------------------------------------------------------- the test


def request(request_id, type_, payload=None):
    r = {"protocol": 1, "request_id": request_id, "type": type_}
    if payload is not None:
        r["payload"] = payload
    return r


def check_envelope(checks, name, answer, req, ok):
    checks.check(f"{name}: envelope", isinstance(answer, dict) and answer.get("protocol") == 1
                 and answer.get("request_id") == req["request_id"] and answer.get("ok") is ok
                 and set(answer) == {"protocol", "request_id", "ok", "result" if ok else "error"},
                 f"answer {compact(answer)}")


def check_wire_order(checks, name, body, result_keys_sorted=True):
    """On the wire (direct framing) the envelope keeps protocol, request_id, ok,
    result/error; result objects come with their keys in byte order. The browser
    hands the extension a re-built object, so this is only visible here."""
    doc = ordered_json(body)
    keys = list(doc)
    ok = keys[:3] == ["protocol", "request_id", "ok"] and len(keys) == 4
    result = doc.get("result")
    if ok and result_keys_sorted and isinstance(result, dict):
        ok = list(result) == sorted(result, key=lambda k: k.encode())
    checks.check(f"{name}: member order on the wire", ok, body[:300])


def listing_matches(browser, before, after):
    """Whether the browser's printer listing is what the host gives directly.
    Other tests may add or change their own queues on the shared scheduler
    meanwhile, so: equal to the direct listing taken just before or just after;
    failing that, every entry (and the default) that is the same before and
    after must be the same in the browser's answer."""
    if strict_equal(browser, before) or strict_equal(browser, after):
        return True, "exact"
    if not all(isinstance(x, dict) and isinstance(x.get("printers"), list) for x in (browser, before, after)):
        return False, "malformed"
    if before.get("default_printer") == after.get("default_printer") and \
            browser.get("default_printer") != before.get("default_printer"):
        return False, "default_printer differs"
    by_name = lambda listing: {p.get("name"): p for p in listing["printers"]}
    b, a, got = by_name(before), by_name(after), by_name(browser)
    for name, entry in b.items():
        if name in a and strict_equal(a[name], entry) and not strict_equal(got.get(name), entry):
            return False, f"entry {name!r} differs: {compact(got.get(name))} vs {compact(entry)}"
    return True, "stable entries equal (the scheduler's queues changed meanwhile)"


def run(args, checks, figures):
    host = os.path.realpath(args.host)
    observer = os.path.realpath(args.observer)
    for path, what in ((host, "host"), (observer, "exit observer")):
        if not os.access(path, os.X_OK):
            raise DriverError(f"the {what} {path} is not an executable file")
    cups_server = os.environ.get("CUPS_SERVER", "")
    if not cups_server:
        raise DriverError("CUPS_SERVER is not set: run under the CUPS fixture (ctest -L e2e)")
    browser = find_browser()
    if browser is None:
        raise DriverError(f"no Chromium found at {' or '.join(BROWSER_CANDIDATES)} "
                          "(install it with scripts/install-deps)")

    with open(os.path.join(args.extension, "manifest.json"), encoding="utf-8") as f:
        ext_manifest = json.load(f)
    ext_id = extension_id(ext_manifest["key"])
    origin = f"chrome-extension://{ext_id}/"
    print(f"extension id {ext_id} (computed from its key)", flush=True)

    work = tempfile.mkdtemp(prefix="qv-e2e-")
    args.cleanup.append(work)
    home = os.path.join(work, "home")
    ref_home = os.path.join(work, "ref-home")
    profile = os.path.join(work, "profile")
    record_dir = os.path.join(work, "host-exits")
    extension = os.path.join(work, "extension")
    for d in (home, ref_home, profile, record_dir):
        os.makedirs(d)
    shutil.copytree(args.extension, extension)
    args.record_dir = record_dir

    # Host registration in the profile, the only folder Chromium reads with --user-data-dir.
    hosts_dir = os.path.join(profile, "NativeMessagingHosts")
    os.makedirs(hosts_dir)
    for name, allowed in ((HOST_NAME, origin), (FORBIDDEN_HOST_NAME, OTHER_ORIGIN)):
        with open(os.path.join(hosts_dir, f"{name}.json"), "w", encoding="utf-8") as f:
            json.dump({"name": name, "description": "Quorvix print host (end-to-end test)",
                       "path": observer, "type": "stdio", "allowed_origins": [allowed]}, f, indent=2)

    env = {k: v for k, v in os.environ.items() if k not in ("PRINTER", "LPDEST", "LC_ALL")}
    env.update({"HOME": home, "CUPS_SERVER": cups_server, "QV_E2E_EXIT_DIR": record_dir})
    ref_env = dict(env, HOME=ref_home)
    ref_env.pop("QV_E2E_EXIT_DIR")
    tool_env = dict(env, LC_ALL="C")

    # A queue of this test alone.
    queue = f"E2E{os.getpid()}"
    rc, _, err = run_tool(["lpadmin", "-p", queue, "-E", "-v", "file:///dev/null"], tool_env)
    if rc != 0:
        raise DriverError(f"lpadmin -p {queue} failed: {err.strip()}")
    args.queue = (queue, tool_env)

    png = make_label_png(LABEL_WIDTH, LABEL_HEIGHT)
    intent_id = f"e2e-label-{os.getpid()}-{wall_ms()}"
    dpi, copies, media = 300, 1, "A4"
    submit_payload = {
        "intent_id": intent_id, "printer": queue, "title": "Quorvix end-to-end label",
        "copies": copies, "media": media, "dpi": dpi,
        "payload": {"format": "png", "base64": base64.b64encode(png).decode(),
                    "width_px": LABEL_WIDTH, "height_px": LABEL_HEIGHT},
    }
    session = [
        request("e2e-hello", "hello"),
        request("e2e-list", "list_printers"),
        request("e2e-submit-1", "submit", submit_payload),
        request("e2e-submit-2", "submit", submit_payload),
        request("e2e-get-job", "get_job", {"intent_id": intent_id}),
        request("bad id/e2e", "hello"),
    ]
    names = ["hello", "list_printers", "submit", "submit (again)", "get_job", "bad request_id"]

    # The listing straight from the host, just before the browser asks.
    listing_before, _, rc, err, _ = direct_session(host, ref_env, [request("e2e-list", "list_printers")])
    listing_before = listing_before[0].get("result") if listing_before else None

    # ---- the browser
    t_browser = time.monotonic()
    pid, pipe = start_browser(browser, profile, extension, env, os.path.join(work, "browser.log"))
    args.browser = (pid, pipe)
    try:
        version = pipe.call("Browser.getVersion", timeout=30)
    except DriverError as e:
        raise DriverError(f"the browser did not start: {e}\n--- browser log ---\n"
                          f"{log_tail(os.path.join(work, 'browser.log'))}")
    figures["browser"] = version.get("product", "?")
    print(f"browser: {figures['browser']} ({browser})", flush=True)
    try:
        target = wait_for_service_worker(pipe, ext_id, pid)
    except DriverError as e:
        raise DriverError(f"{e}\n--- browser log ---\n{log_tail(os.path.join(work, 'browser.log'))}")
    checks.check("service worker runs under the computed extension id",
                 target["url"].startswith(origin), target["url"])
    attached = pipe.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True})
    worker = Worker(pipe, attached["sessionId"])
    deadline = time.monotonic() + 10
    while worker.evaluate("typeof runPortSession + typeof sendOnce") != "functionfunction":
        if time.monotonic() > deadline:
            raise DriverError("the service worker's functions did not appear")
        time.sleep(0.05)
    figures["browser_ready_s"] = time.monotonic() - t_browser
    print(f"browser start until the service worker was ready: {figures['browser_ready_s']:.2f} s",
          flush=True)

    # ---- one port, the whole session
    out = worker.call("runPortSession", HOST_NAME, session)
    answers = out["answers"]
    figures["rtt"] = list(zip(names, out["rtt_ms"]))
    checks.check("port session: every request answered", out["error"] is None and
                 len(answers) == len(session), f"{len(answers)} of {len(session)} answered; "
                 f"error: {out['error']}; browser log:\n{log_tail(os.path.join(work, 'browser.log'), 15)}")
    checks.check("port session: exactly one response per request", not out["extra_messages"],
                 compact(out["extra_messages"]))
    checks.check("port session: the host kept the port open", not out["disconnected_by_host"])
    got = dict(zip(names, answers))

    starts = started_hosts(record_dir)
    port_host = starts[0] if starts else None
    checks.check("port session: one host process served the whole port", len(starts) == 1,
                 f"host processes started: {[s['pid'] for s in starts]}")
    if port_host:
        figures["port_host_pid"] = port_host["pid"]
        checks.equal("host argv: the manifest path and the extension's origin",
                      port_host["argv"], [observer, origin])
        ended = wait_exit_record(record_dir, port_host["pid"], EXIT_RECORD_WAIT_S)
        if checks.check("after disconnect: the host exited by itself", ended is not None,
                        f"no exit within {EXIT_RECORD_WAIT_S} s after the disconnect "
                        "(the browser kills a lingering host after about 2 s)"):
            delay = ended["end_ms"] - out["disconnect_wall_ms"]
            figures["exit_after_disconnect_ms"] = delay
            checks.check("after disconnect: exit status 0", ended["exited"] and ended["status"] == 0,
                         ended.get("wait_status"))
            checks.check(f"after disconnect: gone within {EXIT_AFTER_DISCONNECT_LIMIT_MS} ms",
                         delay < EXIT_AFTER_DISCONNECT_LIMIT_MS, f"{delay} ms")

    # ---- sendNativeMessage: a host process of its own for one message
    known = {s["pid"] for s in started_hosts(record_dir)}
    once = worker.call("sendOnce", HOST_NAME, request("e2e-once", "hello"))
    after_once_ms = wall_ms()
    figures["send_once_ms"] = once["rtt_ms"]
    checks.check("sendNativeMessage hello: answered", once["error"] is None, once["error"])
    new = [s for s in started_hosts(record_dir) if s["pid"] not in known]
    if checks.check("sendNativeMessage hello: a new host process", len(new) == 1,
                    f"new host processes: {[s['pid'] for s in new]}"):
        ended = wait_exit_record(record_dir, new[0]["pid"], EXIT_RECORD_WAIT_S)
        checks.check("sendNativeMessage hello: that host exited with status 0",
                     ended is not None and ended["exited"] and ended["status"] == 0,
                     ended.get("wait_status") if ended else "no exit record")

    # ---- a host that does not allow this extension
    known = {s["pid"] for s in started_hosts(record_dir)}
    refused = worker.call("sendOnce", FORBIDDEN_HOST_NAME, request("e2e-forbidden", "hello"))
    figures["forbidden_error"] = refused["error"]
    checks.check("host not allowing the extension: refused by the browser",
                 refused["answer"] is None and refused["error"] in (
                     "Access to the specified native messaging host is forbidden.",
                     "Specified native messaging host not found."),
                 f"answer {compact(refused['answer'])}, error {refused['error']!r}")
    time.sleep(0.3)
    checks.check("host not allowing the extension: never started",
                 not [s for s in started_hosts(record_dir) if s["pid"] not in known])

    stop_browser(pid, pipe)
    args.browser = None

    # ---- the answers against their expected shapes and the direct framing
    ref_requests = [request("e2e-hello", "hello"), request("e2e-list", "list_printers"),
                    request("bad id/e2e", "hello")]
    ref, ref_bodies, rc, err, ref_rtts = direct_session(host, ref_env, ref_requests)
    figures["direct_rtt"] = list(zip(["hello", "list_printers", "bad request_id"], ref_rtts))
    checks.check("direct framing (reference): three answers, exit 0, quiet",
                 len(ref) == 3 and rc == 0 and err == "", f"{len(ref)} answers, exit {rc}, stderr {err!r}")
    ref = ref + [None] * (3 - len(ref))
    for body, label in zip(ref_bodies, ["hello", "list_printers", "bad request_id"]):
        check_wire_order(checks, f"direct {label}", body)

    if "hello" in got:
        check_envelope(checks, "hello", got["hello"], session[0], True)
        checks.equal("hello: equal to the direct answer", got["hello"], ref[0])
        result = got["hello"].get("result", {})
        checks.check("hello: the expected result", isinstance(result, dict)
                     and result.get("capabilities") == ["list_printers", "submit_png", "get_job",
                                                        "durable_idempotency"]
                     and result.get("protocol") == 1 and result.get("version") == "1.0.0"
                     and result.get("arch") == {"x86_64": "x86_64", "aarch64": "aarch64",
                                                "arm64": "aarch64"}.get(platform.machine())
                     and isinstance(result.get("platform"), str)
                     and set(result) == {"arch", "capabilities", "platform", "protocol", "version"},
                     compact(result))
    if once["answer"] is not None and ref[0] is not None:
        checks.equal("sendNativeMessage hello: equal to the direct answer (request id aside)",
                     dict(once["answer"], request_id="e2e-hello"), ref[0])

    if "list_printers" in got:
        check_envelope(checks, "list_printers", got["list_printers"], session[1], True)
        listing = got["list_printers"].get("result")
        after = ref[1].get("result") if ref[1] else None
        same, how = listing_matches(listing, listing_before, after)
        checks.check(f"list_printers: equal to the direct listing ({how})", same,
                     f"browser {compact(listing)}; direct {compact(after)}")
        names_listed = [p.get("name") for p in (listing or {}).get("printers", [])]
        checks.check("list_printers: the test's queue listed, names in byte order",
                     queue in names_listed and names_listed == sorted(names_listed, key=str.encode),
                     compact(names_listed))
        mine = [p for p in (listing or {}).get("printers", []) if p.get("name") == queue]
        if mine:
            checks.equal("list_printers: the test's queue entry", mine[0],
                         # lpstat -v shows a file: device without its scheme.
                         {"enabled": True, "name": queue, "state": "idle", "uri": "///dev/null"})

    first = got.get("submit")
    if first:
        check_envelope(checks, "submit", first, session[2], True)
        res = first.get("result") or {}
        checks.check("submit: fresh result", set(res) == {"duplicate", "intent_id", "os_job_id",
                                                          "printer", "state"}
                     and res.get("duplicate") is False and res.get("intent_id") == intent_id
                     and res.get("printer") == queue and res.get("state") == "SUBMITTED"
                     and re.fullmatch(re.escape(queue) + r"-\d+", res.get("os_job_id") or "") is not None,
                     compact(res))
    again = got.get("submit (again)")
    if again and first:
        check_envelope(checks, "submit (again)", again, session[3], True)
        checks.equal("submit (again): duplicate, the first answer's fields",
                     again.get("result"), dict(first.get("result") or {}, duplicate=True))
    job = got.get("get_job")
    if job:
        check_envelope(checks, "get_job", job, session[4], True)
    bad = got.get("bad request_id")
    if bad:
        check_envelope(checks, "bad request_id", bad, session[5], False)
        checks.equal("bad request_id: equal to the direct answer", bad, ref[2])
        checks.equal("bad request_id: the expected error", bad.get("error"),
                     {"code": "BAD_REQUEST", "message": "request_id contains unsupported characters."})

    # ---- the state folder in the temporary home
    state_dir = os.path.join(home, "Library", "Application Support", "com.quorvix.print")
    ledger_path = os.path.join(state_dir, "ledger.json")
    status_path = os.path.join(state_dir, "bridge-status.json")
    ledger = read_json_file(ledger_path)
    record = (ledger or {}).get("jobs", {}).get(intent_id) if isinstance(ledger, dict) else None
    os_job_id = ((first or {}).get("result") or {}).get("os_job_id")
    if checks.check("ledger.json: holds the attempt", record is not None, f"ledger {compact(ledger)}"):
        figures["job_state"] = f"{record.get('state')} ({record.get('os_job_id')})"
        checks.check("ledger.json: record fields", list(record) == [
            "intent_id", "payload_sha256", "state", "printer", "os_job_id", "created_at_ms",
            "updated_at_ms", "error_code", "error_message"]
            and record["intent_id"] == intent_id
            and record["payload_sha256"] == fingerprint(png, queue, media, dpi, copies)
            and record["state"] in ("SUBMITTED", "OBSERVED", "COMPLETED", "UNKNOWN")
            and record["printer"] == queue and record["os_job_id"] == os_job_id
            and out["start_wall_ms"] <= record["created_at_ms"] <= record["updated_at_ms"] <= wall_ms()
            and record["error_code"] == "" and record["error_message"] == "", compact(record))
        if job:
            checks.equal("get_job: equal to the ledger record", job.get("result"), dict(record))
        with open(ledger_path, encoding="utf-8") as f:
            text = f.read()
        checks.check("ledger.json: pretty form, no final newline",
                     list(ledger) == ["schema", "updated_at_ms", "jobs"] and ledger["schema"] == 1
                     and text == json.dumps(ledger, indent=2, ensure_ascii=False), text[:200])
    status = read_json_file(status_path)
    if checks.check("bridge-status.json: present", status is not None):
        checks.check("bridge-status.json: the expected members, last contact from the last message",
                     list(status) == ["schema", "version", "protocol", "last_contact_ms"]
                     and status["schema"] == 1 and status["version"] == "1.0.0"
                     and status["protocol"] == 1
                     and once["start_wall_ms"] <= status["last_contact_ms"] <= after_once_ms,
                     f"{compact(status)}; sendNativeMessage at {once['start_wall_ms']}..{after_once_ms}")
    jobs_dir = os.path.join(state_dir, "jobs")
    leftovers = os.listdir(jobs_dir) if os.path.isdir(jobs_dir) else []
    checks.check("staging folder: no label left behind", not leftovers, compact(leftovers))
    if os.path.isdir(state_dir):
        modes = {p: oct(os.stat(os.path.join(state_dir, p)).st_mode & 0o777)
                 for p in os.listdir(state_dir)}
        checks.check("state folder 0700, its files 0600",
                     os.stat(state_dir).st_mode & 0o777 == 0o700 and all(
                         m == ("0o700" if os.path.isdir(os.path.join(state_dir, p)) else "0o600")
                         for p, m in modes.items()), compact(modes))

    # ---- the same requests straight to the host, on the same state
    if record is not None and first:
        stored_state = record["state"]
        direct, bodies, rc, err, rtts = direct_session(host, ref_env | {"HOME": home}, [
            request("e2e-submit-3", "submit", submit_payload),
            request("e2e-get-job-2", "get_job", {"intent_id": intent_id})])
        figures["direct_rtt"] += list(zip(["submit (duplicate)", "get_job"], rtts))
        checks.check("direct framing (same home): two answers, exit 0, quiet",
                     len(direct) == 2 and rc == 0 and err == "", f"{len(direct)} answers, exit {rc}, {err!r}")
        for body, label in zip(bodies, ["submit", "get_job"]):
            check_wire_order(checks, f"direct {label}", body)
        if len(direct) == 2:
            if stored_state == "UNKNOWN":
                # A finished job on a file:///dev/null queue carries no success
                # reason, so observation ends in UNKNOWN, which is not resubmitted.
                checks.equal("direct submit: refused for the UNKNOWN attempt", direct[0], {
                    "protocol": 1, "request_id": "e2e-submit-3", "ok": False, "error": {
                        "code": "UNKNOWN_OUTCOME",
                        "message": "This attempt may already be in the operating-system queue. "
                                   "Use a deliberate reprint attempt instead of resubmitting it."}})
            else:
                checks.equal("direct submit: duplicate with the stored state",
                             direct[0].get("result"), dict(first.get("result") or {}, duplicate=True,
                                                           state=stored_state))
            latest = read_json_file(ledger_path)
            checks.equal("direct get_job: equal to the ledger record",
                         direct[1].get("result"), (latest or {}).get("jobs", {}).get(intent_id))

    # ---- the label reached CUPS once
    rc, listing_out, err = run_tool(["lpstat", "-W", "all", "-o", queue], tool_env)
    lines = [l for l in listing_out.splitlines() if l.strip()]
    checks.check("CUPS: exactly one job on the test's queue",
                 rc == 0 and len(lines) == 1 and lines[0].split()[0] == os_job_id,
                 f"lpstat exit {rc}: {listing_out!r} {err!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host", required=True, help="the built quorvix-print-host")
    parser.add_argument("--observer", required=True, help="the built exit observer")
    parser.add_argument("--extension", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                            "extension"))
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    args.cleanup, args.browser, args.queue, args.record_dir = [], None, None, None
    checks, figures = Checks(), {}
    started = time.monotonic()
    fatal = None
    try:
        run(args, checks, figures)
    except (DriverError, OSError, subprocess.SubprocessError, KeyError, ValueError) as e:
        fatal = f"{type(e).__name__}: {e}" if not isinstance(e, DriverError) else str(e)
    finally:
        if args.browser:
            stop_browser(*args.browser)
        if args.record_dir:
            kill_leftover_hosts(args.record_dir, os.path.realpath(args.host))
        if args.queue:
            queue, env = args.queue
            run_tool(["lpadmin", "-x", queue], env)
        for d in args.cleanup:
            if args.keep:
                print(f"work folder kept: {d}")
            else:
                shutil.rmtree(d, ignore_errors=True)
    total = time.monotonic() - started

    print("\n==== end-to-end summary ====")
    print(f"browser: {figures.get('browser', 'did not start')}")
    if "browser_ready_s" in figures:
        print(f"browser start until the service worker was ready: {figures['browser_ready_s']:.2f} s")
    for name, ms in figures.get("rtt", []):
        note = " (includes the host's start)" if name == "hello" else ""
        print(f"round trip on the port, {name}: {ms:.2f} ms{note}")
    for name, ms in figures.get("direct_rtt", []):
        print(f"round trip through the framing directly (for comparison), {name}: {ms:.2f} ms")
    if "send_once_ms" in figures:
        print(f"sendNativeMessage hello (new host process): {figures['send_once_ms']:.2f} ms")
    if "exit_after_disconnect_ms" in figures:
        print(f"host exit after port.disconnect(): {figures['exit_after_disconnect_ms']} ms")
    if "job_state" in figures:
        print(f"attempt in the ledger after the browser session: {figures['job_state']}")
    if "forbidden_error" in figures:
        print(f"host not allowing the extension: {figures['forbidden_error']!r}")
    print(f"total time: {total:.2f} s")
    failed = checks.failed()
    print(f"checks: {len(checks.results) - len(failed)} passed, {len(failed)} failed")
    for name, _, detail in failed:
        print(f"  FAILED {name}" + (f": {detail}" if detail else ""))
    if fatal:
        print(f"END-TO-END TEST COULD NOT RUN TO THE END: {fatal}")
    ok = not failed and fatal is None and checks.results
    print("RESULT: " + ("PASS" if ok else "FAIL"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
