"""What the LV2 checks share: each check prints one line and counts its
failures, and the programs a check starts (jackd, jalv) are ended however
the check ends, so no JACK server outlives a failed run."""
import subprocess
import sys

failures = []
started = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)
    return ok


def start(args, **kw):
    kw.setdefault("stdout", subprocess.DEVNULL)
    kw.setdefault("stderr", subprocess.DEVNULL)
    p = subprocess.Popen(args, **kw)
    started.append(p)
    return p


def run_checks(main):
    """Runs main(), ends what it started, and exits 1 if any check failed."""
    try:
        main()
    finally:
        for p in reversed(started):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
    print("%d failed" % len(failures))
    sys.exit(1 if failures else 0)
