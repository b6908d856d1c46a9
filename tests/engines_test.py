#!/usr/bin/python3
"""The Dask recipes of docs/ENGINES.md, run as a user runs them against a
cluster: a scheduler and two worker processes started here, on loopback TCP
with ports the system picks, each worker in a folder of its own as another
machine would be. Every recipe's records and counts are compared with the
program's own `tavik --jsonl --from0` over the same files.

A recipe is a code block marked by a line `<!-- recipe: ID -->` just before
its fence. Each is written to `recipe.py` in a fresh folder and run there
by this interpreter, with DASK_SCHEDULER_ADDRESS naming the scheduler and
the build's Python module on PYTHONPATH, but without `tavik` on the PATH:
only the workers have the program. The recipes read `files.list` from their
folder, which is made here by `find TREE -type f -print0`, with one name
that no longer exists added at its end. The one placeholder replaced is the
bucket recipe's line `ENDPOINT = "..."`, which is given the address of
tests/support/s3_server.py, serving a copy of the tree as the bucket
`pictures`. A marked recipe with no check here, or a check whose recipe is
not in the document, fails the test.

Usage: /usr/bin/python3 engines_test.py SOURCE_DIR TAVIK BUILD_DIR
BUILD_DIR holds python/tavik and the libtavik.so.1 it names. Run by Debian's
python3, which has python3-distributed (and the python3-dask it brings): the
test fails, never skips, without them. It runs the cluster and the recipes
with the interpreter it runs under.
"""

import base64
import collections
import csv
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from pictures import packed, single  # noqa: E402  (the tests' own helpers)
from recipes import RecipeError, markdown_recipes  # noqa: E402

SOURCE, TAVIK, BUILD = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
DOCUMENT = os.path.join(SOURCE, "docs", "ENGINES.md")
SERVER = os.path.join(SOURCE, "tests", "support", "s3_server.py")
BUCKET = "pictures"
failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message, flush=True)


try:
    import distributed
except ImportError as e:
    sys.exit(f"engines test: Dask's distributed is needed ({e}); on Debian: apt-get install python3-distributed")

# --- the recipes ----------------------------------------------------------


def recipes(path):
    try:
        return dict(markdown_recipes(path))
    except RecipeError as e:
        fail(str(e))
        return {}


# --- the tree -------------------------------------------------------------




# Every status: pictures whole, cut short after their tag, no tag at all.
CONTENTS = [single(160, 100, 4, 200), packed(320, 200, 8, 100), single(65535, 1, 1, 3), b"S.P.R.\x00\x01",
            packed(640, 480, 4, 0)[:20], b"", b"plain text, not a picture\n", packed(1, 1, 24, 7),
            b"SxP", single(300, 301, 19, 0)]
# Names that break scripts: blanks, quotes, line ends, separators, bytes
# that are not UTF-8 (in names and in a folder's name).
NAMES = [b"plain.spr", b"with space.ppr", b"quote's.spr", b'dq"uote.ppr', b"new\nline.spr", b"car\rriage",
         b"tab\there.PPR", b"bad\xffbyte.spr", b"latin\xe9.ppr", "utf8-\u00e9t\u00e9.spr".encode(),
         "\u2028sep.ppr".encode(), b"-dash.spr", b"back\\slash", b"comma,semi;.spr", b"=formula",
         b"a+b&c=d%e<f>.spr", "\u2603.ppr".encode()]
FOLDERS = [b"", b"sub dir", "\u00fcn\u00ef".encode(), b"odd \xff dir"]


def build_tree(root):
    i = 0
    for folder in FOLDERS:
        os.makedirs(os.path.join(os.fsencode(root), folder), exist_ok=True)
        for name in NAMES:
            with open(os.path.join(os.fsencode(root), folder, name), "wb") as f:
                f.write(CONTENTS[i % len(CONTENTS)])
            i += 1


def jsonl_records(out):
    """The records of the program's output, each line whole and CR LF ended."""
    if not out.endswith(b"\r\n"):
        fail(f"output does not end with CR LF: {out[-40:]!r}")
    return [json.loads(line) for line in out.split(b"\r\n")[:-1]]


def truth_of(list_file):
    done = subprocess.run([TAVIK, "--jsonl", "--from0", list_file], capture_output=True, timeout=120)
    if done.returncode != 1 or done.stderr:
        fail(f"truth: tavik exited {done.returncode}: {done.stderr!r}")
    return done.stdout, jsonl_records(done.stdout)


def counts_printed(out):
    counts = collections.Counter()
    for line in out.decode("utf-8").splitlines():
        m = re.fullmatch(r"(\w+)\t(\d+)", line)
        if not m or m[1] in counts:
            fail(f"not a count line, or one printed twice: {line!r}")
            continue
        counts[m[1]] = int(m[2])
    return counts


def exact_name(record):
    given = record.get("name_base64")
    return base64.b64decode(given) if given is not None else record["name"].encode("utf-8")


# --- the cluster ----------------------------------------------------------


def signal_group(process, number):
    try:
        os.killpg(process.pid, number)
    except ProcessLookupError:  # all of it has ended
        pass


class Processes:
    """Processes started here, each in a session of its own so that a worker
    and the process its nanny starts stop together; all stopped at the end."""

    def __init__(self, logs):
        self.logs = logs
        self.started = []

    def start(self, label, words, **options):
        log = open(os.path.join(self.logs, label + ".log"), "wb")
        options.setdefault("stdout", log)
        process = subprocess.Popen(words, stderr=log, start_new_session=True, **options)
        self.started.append((label, process, log))
        return process

    def stop(self):
        for _, process, _ in reversed(self.started):
            signal_group(process, signal.SIGTERM)
        for label, process, log in reversed(self.started):
            for stream in (process.stdin, process.stdout):
                if stream:
                    stream.close()
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                pass
            # Whatever of its session outlived it (a nanny's worker).
            signal_group(process, signal.SIGKILL)
            process.wait()
            log.close()

    def show_logs(self):
        for label, _, log in self.started:
            with open(log.name, "rb") as f:
                print(f"--- {label} ---\n{f.read().decode(errors='replace')[-3000:]}")


def start_cluster(processes, work, env):
    scheduler_file = os.path.join(work, "scheduler.json")
    scheduler = processes.start("scheduler", [sys.executable, "-m", "dask", "scheduler", "--host", "127.0.0.1",
                                              "--port", "0", "--no-dashboard", "--no-show",
                                              "--scheduler-file", scheduler_file], env=env, cwd=work)
    deadline = time.monotonic() + 120
    address = None
    while address is None:
        if scheduler.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("the scheduler did not start")
        try:
            with open(scheduler_file, encoding="utf-8") as f:
                address = json.load(f)["address"]
        except (OSError, ValueError, KeyError):
            time.sleep(0.2)
    if not address.startswith("tcp://127.0.0.1:"):
        raise RuntimeError(f"the scheduler is at {address}, not on loopback")
    for n in (1, 2):
        home = os.path.join(work, f"machine{n}")
        os.makedirs(home)
        processes.start(f"worker{n}", [sys.executable, "-m", "dask", "worker", address, "--nworkers", "1",
                                       "--nthreads", "2", "--host", "127.0.0.1", "--no-dashboard",
                                       "--local-directory", home, "--name", f"machine{n}"], env=env, cwd=home)
    with distributed.Client(address, timeout=60) as client:
        client.wait_for_workers(2, timeout=120)
        workers = client.scheduler_info()["workers"]
        if len(workers) != 2 or not all(w.startswith("tcp://127.0.0.1:") for w in workers):
            raise RuntimeError(f"workers: {sorted(workers)}")
    return address


# --- the checks, one per recipe --------------------------------------------


def run_recipe(name, text, folder, env, list_file=None):
    os.makedirs(folder)
    with open(os.path.join(folder, "recipe.py"), "w", encoding="utf-8") as f:
        f.write(text)
    if list_file:
        shutil.copyfile(list_file, os.path.join(folder, "files.list"))
    done = subprocess.run([sys.executable, "recipe.py"], cwd=folder, env=env, capture_output=True, timeout=300)
    if done.returncode != 0:
        fail(f"{name}: exited {done.returncode}:\n{done.stderr.decode(errors='replace')[-3000:]}")
        return None
    return done.stdout


def check_counts(name, printed, truth):
    expected = collections.Counter(r["status"] for r in truth)
    if printed != expected:
        fail(f"{name}: counts {dict(printed)}, the program's {dict(expected)}")


def check_bag(ctx, text):
    folder = os.path.join(ctx["work"], "dask-bag")
    out = run_recipe("dask-bag", text, folder, ctx["env"], ctx["list"])
    if out is None:
        return
    parts = sorted(os.listdir(os.path.join(folder, "inventory")))
    if len(parts) < 2:
        fail(f"dask-bag: the records are in {len(parts)} part(s); the list was not spread over the workers")
    text = b"".join(open(os.path.join(folder, "inventory", p), "rb").read() for p in parts)
    if not text.endswith(b"\n"):
        fail("dask-bag: the parts do not end with a line end, so they do not merge by concatenation")
    records = [json.loads(line) for line in text.splitlines()]
    if records != ctx["truth"]:
        fail(f"dask-bag: the records differ from the program's:\n{records}\n{ctx['truth']}")
    check_counts("dask-bag", counts_printed(out), ctx["truth"])


def check_shards(ctx, text):
    folder = os.path.join(ctx["work"], "dask-shards")
    out = run_recipe("dask-shards", text, folder, ctx["env"], ctx["list"])
    if out is None:
        return
    shards = sorted(os.listdir(os.path.join(folder, "shards")))
    if len(shards) < 2:
        fail(f"dask-shards: {len(shards)} shard(s)")
    # The program's own lines, in the order of the list.
    merged = open(os.path.join(folder, "inventory.jsonl"), "rb").read()
    if merged != ctx["truth_bytes"]:
        fail(f"dask-shards: inventory.jsonl is not the program's output over the whole list:\n"
             f"{merged!r}\n{ctx['truth_bytes']!r}")
    check_counts("dask-shards", counts_printed(out), ctx["truth"])


def check_bucket(ctx, text):
    work = ctx["work"]
    store = os.path.join(work, "store")
    shutil.copytree(ctx["tree"], os.path.join(store, BUCKET))
    # S3 keys are UTF-8: the server leaves the other names out of the bucket.
    local, keys = [], []
    for dirpath, _, files in os.walk(os.fsencode(os.path.join(store, BUCKET))):
        for f in files:
            path = os.path.join(dirpath, f)
            try:
                key = os.path.relpath(path, os.fsencode(os.path.join(store, BUCKET))).decode("utf-8")
            except UnicodeDecodeError:
                continue
            local.append(path)
            keys.append(key)
    order = sorted(range(len(keys)), key=lambda i: keys[i].encode("utf-8"))
    keys, local = [keys[i] for i in order], [local[i] for i in order]
    if len(keys) < 30:
        fail(f"dask-bucket: only {len(keys)} objects")
    with open(os.path.join(work, "bucket.list"), "wb") as f:
        f.write(b"".join(p + b"\0" for p in local))
    _, truth = truth_of(os.path.join(work, "bucket.list"))
    for record, key in zip(truth, keys):
        record["name"] = f"s3://{BUCKET}/{key}"

    log = os.path.join(work, "requests.log")
    # Small pages, so that the listing follows continuation tokens.
    server = ctx["processes"].start("s3-server", [sys.executable, SERVER, "--root", store, "--page-size", "7",
                                                  "--log", log], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    port = int(server.stdout.readline())
    endpoint = re.compile(r'^ENDPOINT = ".*"$', re.M)
    if len(endpoint.findall(text)) != 1:
        fail('dask-bucket: no single line ENDPOINT = "..." to point at the test server')
        return
    text = endpoint.sub(f'ENDPOINT = "http://127.0.0.1:{port}"', text)
    if f'BUCKET = "{BUCKET}"' not in text:
        fail(f'dask-bucket: the recipe does not read the bucket "{BUCKET}"')
    folder = os.path.join(work, "dask-bucket")
    out = run_recipe("dask-bucket", text, folder, ctx["env"])
    if out is None:
        return

    with open(os.path.join(folder, "inventory.csv"), newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    fields = ["name", "name_base64", "status", "format", "runs", "width", "height", "colors", "error", "size",
              "reason"]
    if rows[:1] != [fields]:
        fail(f"dask-bucket: the CSV header is {rows[:1]}")
    expected = [[("" if r.get(k) is None else str(r[k])) for k in fields] for r in truth]
    if rows[1:] != expected:
        fail(f"dask-bucket: the CSV rows differ from the program's records of the same bytes:\n"
             f"{rows[1:]}\n{expected}")
    check_counts("dask-bucket", counts_printed(out), truth)

    # One request per object, for its first 24 bytes, and nothing more.
    with open(log, encoding="utf-8") as f:
        requests = [line.split(" ") for line in f.read().splitlines()]
    gets = collections.Counter()
    for method, target, asked, status, sent in requests:
        if method != "GET":
            fail(f"dask-bucket: a {method} request")
        elif "list-type=2" in target:
            continue
        else:
            gets[target] += 1
            # 416 with its small XML body: an empty object.
            if asked != "bytes=0-23" or (int(sent) > 24 and status != "416"):
                fail(f"dask-bucket: {target} asked {asked}, answered {status} with {sent} bytes")
    if len(gets) != len(keys) or set(gets.values()) != {1}:
        fail(f"dask-bucket: requests per object: {dict(gets)}")


CHECKS = {"dask-bag": check_bag, "dask-shards": check_shards, "dask-bucket": check_bucket}


def main():
    # Stopped from outside (a test driver's deadline), still stop the cluster.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("engines test: stopped by SIGTERM"))
    documented = recipes(DOCUMENT)
    for name in sorted(set(documented) - set(CHECKS)):
        fail(f"recipe {name} has no check in this test")
    for name in sorted(set(CHECKS) - set(documented)):
        fail(f"the check {name} has no recipe in docs/ENGINES.md")

    work = tempfile.mkdtemp(prefix="tavik-engines-")
    processes = Processes(work)
    try:
        tree = os.path.join(work, "tree")
        build_tree(tree)
        listing = subprocess.run(["find", tree, "-type", "f", "-print0"], capture_output=True, check=True).stdout
        # A list goes stale: a name whose file is gone by the time it is read.
        listing += os.fsencode(os.path.join(tree, "gone.spr")) + b"\0"
        list_file = os.path.join(work, "files.list")
        with open(list_file, "wb") as f:
            f.write(listing)
        truth_bytes, truth = truth_of(list_file)
        names = [n for n in listing.split(b"\0") if n]
        if [exact_name(r) for r in truth] != names or len(names) != len(NAMES) * len(FOLDERS) + 1:
            fail("truth: the program's records are not one per listed name")
        statuses = collections.Counter(r["status"] for r in truth)
        if set(statuses) != {"ok", "invalid", "error", "missing"}:
            fail(f"the tree does not show every status: {dict(statuses)}")

        # The workers have the program on their PATH and the module on
        # PYTHONPATH; the machine running a recipe has only the module.
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir)
        os.symlink(TAVIK, os.path.join(bin_dir, "tavik"))
        config = os.path.join(work, "dask-config")
        os.makedirs(config)
        base = {k: v for k, v in os.environ.items() if not k.startswith(("DASK_", "TAVIK_", "AWS_"))
                and not k.lower().endswith("_proxy") and k != "PYTHONPATH"}
        base.update(PYTHONPATH=os.path.join(BUILD, "python"), DASK_CONFIG=config, no_proxy="127.0.0.1")
        client_path = os.pathsep.join(d for d in base.get("PATH", "").split(os.pathsep)
                                      if not os.path.exists(os.path.join(d, "tavik")))
        worker_env = dict(base, PATH=bin_dir + os.pathsep + client_path)
        address = start_cluster(processes, work, worker_env)
        env = dict(base, PATH=client_path, DASK_SCHEDULER_ADDRESS=address)

        ctx = {"work": work, "tree": tree, "list": list_file, "truth": truth, "truth_bytes": truth_bytes,
               "env": env, "processes": processes}
        for name, text in documented.items():
            if name in CHECKS:
                print(f"recipe {name}", flush=True)
                try:
                    CHECKS[name](ctx, text)
                except Exception as e:  # a broken answer fails its recipe; the others still run
                    fail(f"{name}: {type(e).__name__}: {e}")
    except Exception as e:  # the cluster or a check broke: say so, and stop all
        fail(f"{type(e).__name__}: {e}")
    finally:
        processes.stop()
        if failures:
            processes.show_logs()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("every recipe gives the program's records")


main()
