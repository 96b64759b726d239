#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ (a few valid and a few
invalid inputs per target, in the input layout each target documents).
Run it again after changing a layout; the files are kept in the repository."""
import json
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def png(width, height, color_type=0, bit_depth=8, interlace=0, extra=b""):
    """A small valid PNG (all pixels zero)."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color_type]
    row = 1 + (width * channels * bit_depth + 7) // 8
    raw = b"\0" * (row * height)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, interlace)
    body = chunk(b"IHDR", ihdr)
    if color_type == 3:
        body += chunk(b"PLTE", b"\0\0\0\xff\xff\xff")
    body += extra
    body += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    return b"\x89PNG\r\n\x1a\n" + body


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def frame(body):
    if isinstance(body, str):
        body = body.encode()
    return struct.pack("<I", len(body)) + body


def compact(v):
    return json.dumps(v, separators=(",", ":"))


label = png(16, 16)
import base64

b64 = base64.b64encode(label).decode()
submit_payload = {
    "intent_id": "order-1001:label.1", "printer": "Office", "title": "Label 1001", "copies": 1,
    "media": "A4", "dpi": 300,
    "payload": {"format": "png", "base64": b64, "width_px": 16, "height_px": 16},
}

# fuzz_frames: first byte even = one body, odd = standard input.
hello = '{"protocol":1,"request_id":"r-1","type":"hello"}'
write("fuzz_frames", "hello", b"\0" + hello.encode())
write("fuzz_frames", "hello-array", b"\0" + b'[1,"r.2","hello",{"x":[1,2]}]')
write("fuzz_frames", "submit", b"\0" + compact({"protocol": 1, "request_id": "s1", "type": "submit",
                                                 "payload": submit_payload}).encode())
write("fuzz_frames", "get-job", b"\0" + b'{"type":"get_job","protocol":1,"request_id":"g","payload":{"intent_id":"a"}}')
write("fuzz_frames", "bad-protocol", b"\0" + b'{"protocol":1.0,"request_id":"x","type":"hello"}')
write("fuzz_frames", "bad-id", b"\0" + b'{"protocol":2,"request_id":"a b","type":"Hello"} ')
write("fuzz_frames", "duplicate-type", b"\0" + b'{"protocol":1,"request_id":"x","type":"hello","type":"hello"}')
write("fuzz_frames", "stdin-two-frames", b"\x01\x00" + frame(hello) + frame("[1,\"b\",\"hello\"]"))
write("fuzz_frames", "stdin-pieces", b"\x01\x03\x01\x02\x05" + frame(hello) + b"\x10\x00")
write("fuzz_frames", "stdin-cut-length", b"\x01\x00" + frame(hello) + b"\x10\x00")
write("fuzz_frames", "stdin-zero-length", b"\x01\x00" + b"\0\0\0\0")
write("fuzz_frames", "stdin-too-long", b"\x01\x00" + struct.pack("<I", 8388609))
# structured: [kind][len lo][len hi][n][pattern]
write("fuzz_frames", "structured", b"\x01\x32\x81\x05" + b"\x04\x30\x00\x02{}" + b"\x02\x00\x10\x01x" + b"\x84\x20\x00\x01a")

# fuzz_json
for name, doc in {
    "object": '{"a":[1,-2,3.5,1e10,true,false,null],"b":{"c":"\\u00e9\\ud83d\\ude00"},"a":"again"}',
    "nested": "[" * 40 + "]" * 40,
    "box-object": '{"id":5,"items":[{"name":"n","count":3,"tags":["x","y"],"flag":true,"extra":{"k":[1]}},'
                  '{"name":"m","tags":null}],"index":{"k":1,"k":2}}',
    "box-array": '[7,[["n",1,null,false,[]],["p",2,["t"]]],{}]',
    "bad-trailing": '{"a":1} x',
    "bad-escape": '"\\x"',
    "big-number": '[18446744073709551615, 18446744073709551616, -9223372036854775808, -0, 0.1e-400]',
    "pretty": '{\n  "schema": 1,\n  "jobs": {}\n}',
}.items():
    write("fuzz_json", name, doc)

# fuzz_submit: first byte & 3 == 0: JSON payload; else structured.
write("fuzz_submit", "json-payload", b"\0" + compact(submit_payload).encode())
write("fuzz_submit", "json-array", b"\0" + compact(["i", "Office", "T", 2, None, 203, ["png", b64, 16, 16]]).encode())
write("fuzz_submit", "json-bad-base64", b"\0" + compact(dict(submit_payload, payload=dict(submit_payload["payload"], base64="QQ="))).encode())


def structured(flags, copies, dpi, w, h, intent, printer, title, media, image):
    head = bytes([1, flags, copies]) + struct.pack("<HHH", dpi, w, h)
    return head + b"\0".join(s.encode() for s in (intent, printer, title, media)) + b"\0" + image


write("fuzz_submit", "gray16", structured(0x08, 1, 300, 0, 0, "i-1", "Office", "Label", "A4", label))
write("fuzz_submit", "rgba-interlaced", structured(0x03, 2, 203, 0, 0, "i.2", "Label", "T", "", png(20, 17, 6, 8, 1)))
write("fuzz_submit", "palette-text", structured(0x04, 1, 600, 0, 0, "i:3", "Q", "t", "",
                                                png(33, 16, 3, 2, 0, extra=b"\0\0\0\x05tEXtk\0abc" + b"\0\0\0\0")))
write("fuzz_submit", "gray16bit", structured(0x10, 10, 1200, 0, 0, "i_4", "Q", "t", "", png(16, 40, 0, 16)))
write("fuzz_submit", "declared-wrong", structured(0x40, 1, 300, 17, 16, "i", "Q", "t", "", label))
write("fuzz_submit", "damaged", structured(0x80, 3, 300, 0, 0, "i", "Q", "t", "", label))
write("fuzz_submit", "not-png", structured(0x00, 1, 300, 0, 0, "i", "Q", "t", "", b"GIF89a not a png at all......"))

# fuzz_lpstat: first output \0 second output \0 job id \0 stored state
listing = ("printer Label disabled since Tue Dec 15 11:14:15 2026 -\n\tPaused\n"
           "printer Office is idle.  enabled since Tue Dec 15 11:14:15 2026\n"
           "system default destination: Office\n"
           "device for Label: ///dev/null\ndevice for Office: ///dev/null\n")
write("fuzz_lpstat", "listing", listing + "\0Label\nOffice\nRemote \n\0Office-1\0S")
write("fuzz_lpstat", "unfinished", "Office-2                root              4096   Tue Dec 15 11:14:16 2026\n"
                                   "\0\0Office-2\0S")
write("fuzz_lpstat", "finished", "Office-1                root              4096   Tue Dec 15 11:14:16 2026\n"
                                 "\tStatus: \n\tAlerts: job-completed-successfully\n\tqueued for Office\n"
                                 "Office-0  root 1 x\n\tAlerts: job-canceled-by-user\n\0\0Office-1\0O")
write("fuzz_lpstat", "lp-ack", "request id is Office-42 (1 file(s))\n\0\0\0")
write("fuzz_lpstat", "crlf-dup", "printer  idle\r\nprinter A printing\r\nprinter A disabled\r\n\0A\r\n\xc3\xa9\n\0A-1\0O")
write("fuzz_lpstat", "invalid-utf8", b"printer \xff\xfe idle\n\0\xc3\0x\0S")

# fuzz_status_records: whole input as one document
ledger = {"schema": 1, "updated_at_ms": 1765800000000, "jobs": {
    "a-1": {"intent_id": "a-1", "payload_sha256": "0" * 64, "state": "SUBMITTED", "printer": "Office",
            "os_job_id": "Office-1", "created_at_ms": 1, "updated_at_ms": 2, "error_code": "", "error_message": ""},
    "b.2": ["b.2", "f" * 64, "FAILED", "Label", "", 3, 4, "SUBMISSION_REJECTED", "lp: Error"],
}}
write("fuzz_status_records", "ledger", json.dumps(ledger, indent=2))
write("fuzz_status_records", "ledger-min", '{"schema":1,"updated_at_ms":0,"jobs":{"x":["x","","DISPATCHING","P","",0,0]}}')
write("fuzz_status_records", "ledger-bad", '{"schema":1,"updated_at_ms":0,"jobs":{"x":{"intent_id":null}}}')
write("fuzz_status_records", "snapshot", compact({
    "host_path": "/Library/Application Support/Quorvix/Vexley/bin/quorvix-print-host", "host_installed": True,
    "browser_registered": False, "queues": [{"name": "Office", "enabled": True, "state": "idle"}],
    "jobs": [{"intent_id": "a", "state": "SUBMITTED", "printer": "Office", "os_job_id": "Office-1",
              "updated_at_ms": 5, "error_code": ""}], "last_contact_ms": None, "warning": "a\nb"}))
write("fuzz_status_records", "snapshot-array", '["/p",false,false,[["Q",true,"idle"]],[["i","S","P","",1]],7,null]')
write("fuzz_status_records", "activity", '{\n  "schema": 1,\n  "version": "1.0.0",\n  "protocol": 1,\n  "last_contact_ms": 1765800000000\n}')
write("fuzz_status_records", "manifest", compact({
    "name": "com.quorvix.print", "description": "x", "path": "/usr/local/bin/quorvix-print-host", "type": "stdio",
    "allowed_origins": ["chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"]}))
write("fuzz_status_records", "empty", "")
