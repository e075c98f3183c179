#!/usr/bin/env python3
"""Every --json output of every command, parsed: one object a FILE in the order given, failures
and FILEs passed over among them, then one for the call; every name it gives (its bytes where the
name is no UTF-8) is a file on disk.

    json_output_test.py LOGSIFTER_BATCH
"""
import base64
import json
import os
import subprocess
import sys
import tempfile

batch = sys.argv[1]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def name_bytes(obj, key):
    """The name under `key` as the file system holds it."""
    if key + "_bytes" in obj:
        raw = base64.b64decode(obj[key + "_bytes"])
        check(raw.decode("utf-8", "replace") == obj[key], f"{key}: the text of {raw!r}")
        return raw
    return obj[key].encode()


def run(folder, args):
    done = subprocess.run([batch, *args], cwd=folder, capture_output=True)
    return [json.loads(line) for line in done.stdout.splitlines()]


def check_call(folder, command, files, expected, after=()):
    """`expected` a FILE: 'done', 'failed' or 'passed over'; `after`: operands after the FILE."""
    objects = run(folder, [command, "--json", "-q", *files, *after])
    what = f"{command} {files}"
    check(len(objects) == len(files) + 1, f"{what}: {len(objects)} objects")
    for obj, file, outcome in zip(objects, files, expected):
        check(obj["command"] == command, f"{what}: command of {file!r}")
        check(name_bytes(obj, "input") == file, f"{what}: input {obj['input']!r} for {file!r}")
        kind = "failed" if "error" in obj else "passed over" if "passed_over" in obj else "done"
        check(kind == outcome, f"{what}: {file!r} {kind}, not {outcome}")
        if kind == "failed":
            error = obj["error"]
            check(isinstance(error["text"], str) and error["text"], f"{what}: text")
            check(isinstance(error.get("code"), int), f"{what}: code of {error}")
            check(isinstance(error.get("detail"), str), f"{what}: detail of {error}")
        for written in obj.get("files", []):
            path = os.path.join(folder.encode(), name_bytes(written, "name"))
            check(os.path.isfile(path), f"{what}: {path!r} is no file")
        if "list" in obj:
            path = os.path.join(folder.encode(), name_bytes(obj, "list"))
            check(os.path.isfile(path), f"{what}: list {path!r} is no file")
    call = objects[-1].get("call", {})
    for outcome, key in (("done", "done"), ("failed", "failed"), ("passed over", "passed_over")):
        check(call.get(key) == expected.count(outcome), f"{what}: call's {key}: {call}")
    check(call.get("files") == len(files), f"{what}: call's files")


with tempfile.TemporaryDirectory() as folder:
    logs = [b"ok.csv", b"bad\xff.csv", "로그.csv".encode()]
    for log in logs:
        with open(os.path.join(folder.encode(), log), "wb") as out:
            out.write(b"header\r\nMTQRZ-HNB0417,2020-08-12,1\r\nKTQRZ-HNB0417,2020-08-12,2\r\n")
    open(os.path.join(folder, "Logsifter.ini"), "w").close()
    check_call(folder, "preview", [*logs, b"none.csv"], ["done"] * 3 + ["failed"])
    objects = run(folder, ["preview", "--json", "ok.csv"])
    check(len(objects[0]["preview"]) == 3, f"preview lists the lines the file has: {objects[0]}")
    check_call(folder, "split-date", [*logs, b"none.csv"], ["done"] * 3 + ["failed"])
    # Split before: refused; its outputs given with it are passed over.
    check_call(folder, "split-date", [b"ok.csv", b"ok.csv_2020-08-12.csv"], ["failed", "passed over"])
    dates = [log + b"_2020-08-12.csv" for log in logs]
    check_call(folder, "key-index", dates, ["done"] * 3)
    check_call(folder, "extract", dates, ["done"] * 3)
    check_call(folder, "error-split", logs, ["done"] * 3)
    check_call(folder, "stage", [*logs, *dates], ["done"] * 6)
    for log in (*logs, b"none.csv"):
        check_call(folder, "lines", [log], ["failed" if log == b"none.csv" else "done"], [b"2", b"2"])
    # An output folder that cannot be made fails every FILE, each with its object.
    open(os.path.join(folder, "a-file"), "w").close()
    for command in ("split-date", "key-index", "error-split"):
        objects = run(folder, [command, "--json", "-q", "--output-dir", "a-file/out", *logs])
        what = f"{command} into an output folder that cannot be made"
        check(len(objects) == len(logs) + 1, f"{what}: {len(objects)} objects")
        for obj, log in zip(objects, logs):
            check(name_bytes(obj, "input") == log and "error" in obj, f"{what}: {obj}")
        check(objects[-1].get("call", {}).get("failed") == len(logs), f"{what}: {objects[-1]}")

# A call refused for its usage is one object too, wherever --json stands.
usage_errors = (
    ["--json"],
    ["split-date", "--json", "--bogus", "ok.csv"],
    ["--json", "lines", "ok.csv", "0"],
    ["key-index", "ok.csv", "--json", "-j"],
    ["--json", "sort", "ok.csv"],
)
with tempfile.TemporaryDirectory() as folder:
    for args in usage_errors:
        done = subprocess.run([batch, *args], cwd=folder, capture_output=True)
        lines = done.stdout.splitlines()
        check(done.returncode == 2 and len(lines) == 1, f"{args}: {done.returncode}, {lines}")
        error = json.loads(lines[0]).get("call", {}).get("error", {}) if lines else {}
        check(error.get("code") == 0 and error.get("text") and
              error.get("detail", "").startswith("usage: "), f"{args}: {error}")

for failure in failures:
    print(failure)
print(f"json_output: {0 if failures else 1} passed, {1 if failures else 0} failed")
sys.exit(1 if failures else 0)
